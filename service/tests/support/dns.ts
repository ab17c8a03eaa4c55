// A DNS server on loopback answering SRV questions from a table, NXDOMAIN for the rest.
import { createSocket } from 'node:dgram'
import { once } from 'node:events'
import dnsPacket from 'dns-packet'

export interface SrvAnswer { priority: number; weight: number; port: number; target: string }

export async function startDns(records: Record<string, SrvAnswer[]>): Promise<{ address: string; close(): void }> {
  const socket = createSocket('udp4')
  socket.on('message', (message, peer) => {
    const query = dnsPacket.decode(message)
    const question = query.questions?.[0]
    const found = question?.type === 'SRV' ? records[question.name.toLowerCase()] : undefined
    const reply = dnsPacket.encode({
      type: 'response', id: query.id, flags: dnsPacket.RECURSION_DESIRED | (found ? 0 : 3),
      questions: query.questions,
      answers: (found ?? []).map((data) => ({ type: 'SRV' as const, name: question!.name, ttl: 60, data })),
    })
    socket.send(reply, peer.port, peer.address)
  })
  socket.bind(0, '127.0.0.1')
  await once(socket, 'listening')
  return { address: `127.0.0.1:${socket.address().port}`, close: () => socket.close() }
}

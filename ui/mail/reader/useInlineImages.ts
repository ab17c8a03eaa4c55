// The parts an HTML body shows as images ("cid:" references), fetched and kept as object URLs for
// as long as their message is shown.
import { onBeforeUnmount, ref, shallowRef, watch, type Ref } from 'vue'
import { mailApi } from '@/foundation/platform/mailApi'
import type { Message } from '@/foundation/platform/records'
import { isBlank } from './bodyDocument'

export function useInlineImages(message: Ref<Message | null | undefined>) {
  const images = shallowRef<ReadonlyMap<string, string>>(new Map())
  const loading = ref(false)
  let made: string[] = []
  let generation = 0

  function revokeAll(): void {
    for (const url of made) URL.revokeObjectURL(url)
    made = []
  }

  async function load(current: Message): Promise<void> {
    const mine = ++generation
    const parts = (current.attachments ?? []).filter((part) => part.inline && part.contentId)
    if (isBlank(current.body?.html) || parts.length === 0) return
    loading.value = true
    const fetched = await Promise.all(
      parts.map((part) =>
        mailApi.part(current.id, part.part).then(
          (blob) => [part.contentId, blob] as const,
          () => null,
        ),
      ),
    )
    if (mine !== generation) return
    loading.value = false
    const next = new Map<string, string>()
    for (const entry of fetched) {
      if (!entry) continue
      const url = URL.createObjectURL(entry[1])
      made.push(url)
      next.set(entry[0], url)
    }
    images.value = next
  }

  watch(
    () => message.value?.id,
    () => {
      generation += 1
      loading.value = false
      revokeAll()
      images.value = new Map()
      if (message.value) void load(message.value)
    },
    { immediate: true },
  )

  onBeforeUnmount(() => {
    generation += 1
    revokeAll()
  })

  return { images, loading }
}

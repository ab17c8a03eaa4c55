// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref, type Component } from 'vue'
import BrandMark from './BrandMark.vue'
import Button from './Button.vue'
import FieldLabel from './FieldLabel.vue'
import Input from './Input.vue'

let host: HTMLElement | null = null
let unmount: (() => void) | null = null

function mount(component: Component): HTMLElement {
  host = document.createElement('div')
  document.body.append(host)
  const app = createApp(component)
  app.mount(host)
  unmount = () => app.unmount()
  return host
}

afterEach(() => {
  unmount?.()
  host?.remove()
  host = null
})

async function type(input: HTMLInputElement, value: string) {
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
  await nextTick()
}

describe('Input', () => {
  test('binds both ways and passes attributes through', async () => {
    const text = ref('start')
    const root = mount(defineComponent(() => () => h(Input, {
      modelValue: text.value,
      'onUpdate:modelValue': (v: string) => (text.value = v),
      type: 'email',
      placeholder: 'you@example.com',
    })))
    const input = root.querySelector('input')!
    expect(input.value).toBe('start')
    expect(input.type).toBe('email')
    expect(input.placeholder).toBe('you@example.com')
    await type(input, 'ann@example.com')
    expect(text.value).toBe('ann@example.com')
    text.value = 'set by the parent'
    await nextTick()
    expect(input.value).toBe('set by the parent')
  })

  test('a parent that refuses a keystroke leaves the field showing its own value', async () => {
    const code = ref('123')
    const root = mount(defineComponent(() => () => h(Input, {
      modelValue: code.value,
      'onUpdate:modelValue': (v: string) => (code.value = v.replace(/\D/g, '').slice(0, 6)),
    })))
    const input = root.querySelector('input')!
    await type(input, '123a')
    expect(code.value).toBe('123')
    expect(input.value).toBe('123')
    await type(input, '12 34-567')
    expect(input.value).toBe('123456')
  })

  test('without a bound value it starts at the default and keeps what is typed', async () => {
    const root = mount(defineComponent(() => () => h(Input, { defaultValue: 'draft' })))
    const input = root.querySelector('input')!
    expect(input.value).toBe('draft')
    await type(input, 'draft two')
    expect(input.value).toBe('draft two')
  })
})

describe('FieldLabel', () => {
  test.each([
    [{ label: 'Email', hint: 'We never share it', error: '' }, 'We never share it', false],
    [{ label: 'Email', hint: 'We never share it', error: 'Enter a valid email address.' }, 'Enter a valid email address.', true],
  ])('shows the error instead of the hint: %o', (props, shown, isError) => {
    const root = mount(defineComponent(() => () => h(FieldLabel, props, () => h('input'))))
    const label = root.querySelector('label')!
    expect(label.querySelector('input')).not.toBeNull()
    expect(label.textContent).toContain('Email')
    expect(label.textContent).toContain(shown)
    expect(label.querySelector('.field-error') !== null).toBe(isError)
    if (isError) expect(label.textContent).not.toContain('We never share it')
  })
})

describe('Button', () => {
  test('is a plain button by default, never a form submit by accident', () => {
    const root = mount(defineComponent(() => () => h(Button, null, () => 'Save')))
    const button = root.querySelector('button')!
    expect(button.type).toBe('button')
    expect(button.className).toContain('btn-default')
  })

  test('takes the variant, the size, a submit type and another element', () => {
    const root = mount(defineComponent(() => () => [
      h(Button, { variant: 'destructive', size: 'lg', type: 'submit', disabled: true }, () => 'Delete'),
      h(Button, { as: 'a', href: '/mail', variant: 'link' }, () => 'Mail'),
    ]))
    const button = root.querySelector('button')!
    expect(button.type).toBe('submit')
    expect(button.disabled).toBe(true)
    expect(button.className).toContain('btn-destructive')
    expect(button.className).toContain('btn-size-lg')
    const link = root.querySelector('a')!
    expect(link.getAttribute('href')).toBe('/mail')
    expect(link.hasAttribute('type')).toBe(false)
  })
})

describe('BrandMark', () => {
  test.each([
    [28, 6],
    [44, 10],
    [128, 29],
  ])('an icon of %d px has corners of %d px', (size, radius) => {
    const root = mount(defineComponent(() => () => h(BrandMark, { size })))
    const icon = root.querySelector('img')!
    expect(icon.getAttribute('alt')).toBe('Pelimo')
    expect(icon.getAttribute('draggable')).toBe('false')
    expect(icon.style.width).toBe(`${size}px`)
    expect(icon.style.borderRadius).toBe(`${radius}px`)
    expect(root.textContent).toContain('Pelimo')
  })

  test('shows the name alone or the icon alone', () => {
    const root = mount(defineComponent(() => () => [
      h('div', { id: 'a' }, h(BrandMark, { showIcon: false })),
      h('div', { id: 'b' }, h(BrandMark, { showName: false })),
    ]))
    expect(root.querySelector('#a img')).toBeNull()
    expect(root.querySelector('#a')!.textContent).toBe('Pelimo')
    expect(root.querySelector('#b img')).not.toBeNull()
    expect(root.querySelector('#b')!.textContent).toBe('')
  })
})

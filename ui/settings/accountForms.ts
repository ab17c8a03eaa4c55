// The Account tab's form fields, held by the settings dialog so that it can empty them on close.
import { reactive } from 'vue'

export interface AccountForms {
  profileName: string
  currentPassword: string
  newPassword: string
  confirmPassword: string
  confirmTouched: boolean
  passwordBusy: boolean
  passwordMessage: string
  deletePassword: string
  deleteError: string
}

export function createAccountForms(): AccountForms {
  return reactive({
    profileName: '',
    currentPassword: '',
    newPassword: '',
    confirmPassword: '',
    confirmTouched: false,
    passwordBusy: false,
    passwordMessage: '',
    deletePassword: '',
    deleteError: '',
  })
}

/** Closing the dialog forgets every typed password and the messages about them. */
export function forgetOnClose(forms: AccountForms): void {
  forms.currentPassword = ''
  forms.newPassword = ''
  forms.confirmPassword = ''
  forms.confirmTouched = false
  forms.passwordMessage = ''
  forms.deletePassword = ''
  forms.deleteError = ''
}

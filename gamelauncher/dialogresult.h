// Outcome of the launcher's two-button dialogs (message box, reservation),
// read by the caller once the modal loop ended.
#pragma once

enum DialogResult : int {
  kDialogNoChoice = -1,  // closed from elsewhere, or still open
  kDialogConfirm = 1,
  kDialogCancel = 2,
};

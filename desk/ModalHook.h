#pragma once
// Every modal question the desk asks goes through runModal, so that tests and scripted runs can
// answer it: with an answerer set, the dialog is handed to it (shown, not executed) and its
// answer is taken; otherwise the dialog runs modally.

#include <functional>

class QDialog;

namespace vexlo {

using ModalAnswerer = std::function<int(QDialog&)>;

// Returns the answerer before; an empty one restores the modal run.
ModalAnswerer setModalAnswerer(ModalAnswerer answerer);
int runModal(QDialog& dialog);

}  // namespace vexlo

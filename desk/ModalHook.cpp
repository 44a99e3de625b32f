/*
 * Keeps one answerer for the whole process in a function-local static, made at first use; runModal
 * closes the dialog with its result, or without one runs the dialog's own loop.
 */
#include "desk/ModalHook.h"

#include <QDialog>

namespace vexlo {

namespace {
ModalAnswerer& answerer() {
    static ModalAnswerer current;
    return current;
}
}  // namespace

ModalAnswerer setModalAnswerer(ModalAnswerer next) {
    ModalAnswerer before = std::move(answerer());
    answerer() = std::move(next);
    return before;
}

int runModal(QDialog& dialog) {
    if (auto& answer = answerer()) {
        dialog.show();
        const int result = answer(dialog);
        dialog.done(result);
        return result;
    }
    return dialog.exec();
}

}  // namespace vexlo

#include "UI/PZVornMenuBaseControl.h"

#include "UI/PZUserMenuCustomViewController.h"
#include "platform/core/Bundle.h"

std::string localizedMenuText(const std::string& key) {
    const std::string text = platform::Bundle::main().localizedString(key, key);
    return text.empty() ? key : text;
}

void PZVornMenuBaseControl::sendActionWithActivity(const char* activity) {
    if (!hasAction()) return;
    // The target may release this control from its action: keep it alive until the reason is cleared.
    auto self = shared_from_this();
    activity_ = activity;
    sendAction();
    activity_.clear();
}

void PZVornMenuBaseControl::endEditingOf(platform::ui::TextField* field) {
    if (!field) return;
    if (auto* w = field->window(); w && w->firstResponder() == field)
        w->makeFirstResponder(nullptr);
    else
        field->commitEditing();
}

PZMenuTimerTextField::PZMenuTimerTextField(platform::Rect frame) : TextField(frame) {
    setTranslatesAutoresizingMaskIntoConstraints(false);
}

bool PZMenuTimerTextField::becomeFirstResponder() {
    const bool accepted = TextField::becomeFirstResponder();
    if (accepted)
        if (auto d = std::dynamic_pointer_cast<PZMenuTimerTextFieldDelegate>(delegate())) d->becomingFirstResponder(*this);
    if (auto* editor = currentEditor()) editor->setSelectedRange({editor->string().size(), 0});
    return accepted;
}

PZMenuTimerFieldEditor::PZMenuTimerFieldEditor() { setInsertionPointColor(platform::Color::grey(1, 1)); }

void usePZMenuTimerFieldEditor(platform::ui::Window& window) {
    std::shared_ptr<platform::ui::FieldEditor> editor;
    window.setFieldEditorProvider([editor](platform::ui::View* client) mutable {
        if (!dynamic_cast<PZMenuTimerTextField*>(client) &&
            !dynamic_cast<PZKeystrokeCaptureFieldView*>(client))
            return std::shared_ptr<platform::ui::FieldEditor>();
        if (!editor) editor = std::make_shared<PZMenuTimerFieldEditor>();
        return editor;
    });
}

/*
 * An event filter attached to a QLineEdit makes it follow one of four edit rules, both for typed
 * keys and for the moment the edit is left. The filter is a child of the edit, and the edit does
 * not allow pasting, cutting, dragging or dropping. eventFilter sends each key press through
 * keyPress and then acceptKey, which ask the identity rules whether the key may reach the edit.
 * Losing focus runs exitRule, and so does releasing Enter for the mask rule; exitRule rewrites the
 * text and then calls the afterExit hook. runExitRule lets other code run that same exit step
 * without the focus moving.
 */
#include "app/window/InputRules.h"

#include "app/window/FormUtil.h"
#include "identity/DecimalField.h"
#include "identity/SerialRules.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace mp {

EditRuleFilter::EditRuleFilter(QLineEdit* edit, EditRule rule, EditRuleHooks hooks)
    : QObject(edit), edit_(edit), rule_(rule), hooks_(std::move(hooks)) {
    // Pasting and dropping would bypass the key rules: the tool's edits take
    // typed keys only.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    edit->setAcceptDrops(false);
    edit->installEventFilter(this);
}

void bindEditRule(QLineEdit* edit, EditRule rule, EditRuleHooks hooks) {
    // The edit is the filter's parent, so the edit deletes it and the caller does not need to keep
    // the pointer.
    new EditRuleFilter(edit, rule, std::move(hooks));
}

void runExitRule(QLineEdit* edit) {
    // The filter is found among the edit's children. An edit with no rule bound is left as it is,
    // and an edit with several filters runs each one's exit rule.
    for (QObject* child : edit->children())
        if (auto* f = dynamic_cast<EditRuleFilter*>(child)) f->exitRule();
}

void EditRuleFilter::exitRule() {
    const std::string text = ui::ss(edit_->text());
    std::string next = text;
    switch (rule_) {
    case EditRule::Decimal:
        next = decimalFieldExit(ui::ss(edit_->toolTip()), text);
        break;
    case EditRule::SerialField:
        next = serialFieldOnExit(text, hooks_.mask ? hooks_.mask() : std::string(),
                                 hooks_.serialLength ? hooks_.serialLength() : int(kSerialMaxLen));
        break;
    case EditRule::SerialMask:
        next = maskOnExit(text, size_t(edit_->maxLength()));
        break;
    case EditRule::HexId:
        break;
    }
    if (next != text) edit_->setText(ui::qs(next));
    // afterExit runs even when the rule left the text unchanged.
    if (hooks_.afterExit) hooks_.afterExit();
}

bool EditRuleFilter::eventFilter(QObject* watched, QEvent* e) {
    if (watched != edit_) return false;
    if (e->type() == QEvent::FocusOut) {
        if (!edit_->isReadOnly()) exitRule();
        // Returning false lets the edit handle its own focus loss as usual.
        return false;
    }
    if (e->type() == QEvent::KeyRelease && rule_ == EditRule::SerialMask) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) exitRule();
        return false;
    }
    if (e->type() == QEvent::KeyPress) return keyPress(static_cast<QKeyEvent*>(e));
    return false;
}

bool EditRuleFilter::keyPress(QKeyEvent* ke) {
    if (edit_->isReadOnly()) return false;
    if (ke->matches(QKeySequence::Paste) || ke->matches(QKeySequence::Cut)) return true;
    char key = 0;
    if (ke->key() == Qt::Key_Backspace) {
        key = kKeyBackspace;
    } else if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
        key = kKeyEnter;
    } else {
        const QString t = ke->text();
        // Returning false here lets the edit handle the key itself, so Home, arrow keys and Delete
        // keep working.
        if (t.size() != 1 || t[0].unicode() < 0x20 || t[0].unicode() == 0x7F) return false; // cursor keys
        if (t[0].unicode() > 0xFF) return true; // not an 8-bit character: never part of these fields
        key = char(t[0].unicode());
    }
    // keyPress returns true to swallow the event, so a key that is not accepted is stopped here.
    return !acceptKey(key);
}

// Returns true when the key may reach the edit.
bool EditRuleFilter::acceptKey(char key) {
    KeyAction action = KeyAction::Accept;
    switch (rule_) {
    case EditRule::Decimal: {
        // With no selection, the range is empty at the cursor. For example, the cursor after "120"
        // gives start 3 and length 0.
        const int selStart = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
        const int selLen = edit_->hasSelectedText() ? int(edit_->selectedText().size()) : 0;
        action = decimalFieldKey(ui::ss(edit_->toolTip()), ui::ss(edit_->text()), size_t(selStart),
                                 size_t(selLen), key);
        break;
    }
    case EditRule::SerialField:
        action = serialFieldKey(key);
        break;
    case EditRule::SerialMask:
        // Enter acts on release; the press itself does nothing.
        action = key == kKeyEnter ? KeyAction::Reject : serialMaskKey(key);
        break;
    case EditRule::HexId:
        if (key == kKeyBackspace) return true;
        if (key >= 'a' && key <= 'f') {
            // A lowercase letter is replaced by its uppercase form, and the typed key is
            // swallowed. For example, 'c' becomes 'c' - 'a' + 'A', which is 'C'.
            edit_->insert(QString(QChar(key - 'a' + 'A')));
            return false;
        }
        return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'F');
    }
    if (action == KeyAction::RunExit) {
        exitRule();
        // RunExit applies the exit rule at once, and the key itself does not reach the edit.
        return false;
    }
    return action == KeyAction::Accept;
}

} // namespace mp

// Edit rules bound to line edits: the decimal field rule, the hexadecimal id
// rule, the serial Begin/End rule and the serial mask rule. Each rule looks
// at the keys typed into its edit and at the moment the edit is left, and
// asks the identity rules what to do.
#pragma once

#include <QObject>
#include <functional>

class QLineEdit;
class QKeyEvent;

namespace mp {

enum class EditRule {
    Decimal,     // limits in the tool tip: "max,min"
    HexId,       // 0-9, A-F; a-f become A-F
    SerialField, // Serial Begin / Serial End
    SerialMask,
};

struct EditRuleHooks {
    std::function<void()> afterExit;   // runs after the exit rule (and after Enter)
    std::function<std::string()> mask; // SerialField: the mask text
    std::function<int()> serialLength; // SerialField: L
};

// Installs the rule on the edit (the filter is owned by the edit).
void bindEditRule(QLineEdit* edit, EditRule rule, EditRuleHooks hooks = {});

// Runs an edit's exit rule as leaving the field would.
void runExitRule(QLineEdit* edit);

// Key code as the rules see it: '\b' Backspace, '\r' Enter, the character of
// a typed key, 0 for keys that only move the cursor.
class EditRuleFilter : public QObject {
public:
    EditRuleFilter(QLineEdit* edit, EditRule rule, EditRuleHooks hooks);
    void exitRule();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool keyPress(QKeyEvent* ke);
    bool acceptKey(char key);
    QLineEdit* edit_;
    EditRule rule_;
    EditRuleHooks hooks_;
};

} // namespace mp

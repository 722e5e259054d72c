// TFM_MsgBox: the tool's message box, and the error, warning and information
// boxes through which every refusal and error reaches the operator.
#pragma once

#include "diag/MsgBox.h"

#include <QDialog>
#include <functional>
#include <string_view>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QFrame;

namespace mp {

class TFM_MsgBox : public QDialog {
public:
    explicit TFM_MsgBox(QWidget* owner);

    // Sizes, texts and picture for one message; show() or exec() follow.
    void prepare(MsgKind kind, const QString& message);
    // A question answered "Yes" (OK's result) or "No".
    void prepareQuestion(const QString& message);
    int result() const { return result_; }
    int exec() override;

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* IMG_Icon = nullptr;
    QLabel* LB_Msg = nullptr;
    // Holds LB_Msg: a message taller than the box scrolls instead of being cut.
    QScrollArea* SCB_Msg = nullptr;
    // The four pictures the box chooses from, kept out of sight.
    QLabel* IMG_Error = nullptr;
    QLabel* IMG_Warnning = nullptr;
    QLabel* IMG_Information = nullptr;
    QLabel* IMG_Question = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_NO = nullptr;
    QPushButton* BTN_CANCEL = nullptr;
    QTimer* TM_SetFoucs = nullptr;

private:
    void TM_SetFoucsTimer();
    QLabel* pictureOf(MsgKind kind) const;
    QWidget* owner_;
    int result_ = 2;
};

// Shows a message modally on top of owner (or centred on the screen).
void errorBox(QWidget* owner, std::string_view message);
void warningBox(QWidget* owner, std::string_view message);
void infoBox(QWidget* owner, std::string_view message);
void showMessage(MsgKind kind, QWidget* owner, const QString& message);

// Tests and headless runs replace the modal box with a recorder; an empty
// function restores the real box.
using MessageHook = std::function<void(MsgKind, QWidget* owner, const QString& message)>;
void setMessageHook(MessageHook hook);

// Asks a question answered "Yes" or "No"; true for "Yes". With a message
// hook and no question hook the question goes to the message hook as a
// warning and is answered "No", which never loses anything.
bool questionBox(QWidget* owner, std::string_view message);
using QuestionHook = std::function<bool(QWidget* owner, const QString& message)>;
void setQuestionHook(QuestionHook hook);

} // namespace mp

/*
 * Builds a fixed-size modal message box and the free functions that send error, warning,
 * information and question messages either to it or to installed hooks. The constructor lays out
 * the panels, a word-wrapped label inside a scroll area, three buttons and four hidden picture
 * labels. prepare() must run before exec(): it sizes the window for the text, picks the picture
 * and caption, and resets the result to Cancel. prepareQuestion() builds on prepare() and turns
 * the buttons into Yes and No. The two hooks are function-local statics shared by every call.
 */
#include "app/window/MsgBox.h"

#include "app/window/FormUtil.h"
#include "app/window/Glyphs.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace mp {

namespace {
// Created on first use; while it holds an empty function, showMessage() builds the real box.
MessageHook& hook() {
    static MessageHook h;
    return h;
}

} // namespace

// Returns a hidden label whose pixmap prepare() copies into IMG_Icon; a value outside the switch
// falls back to the information picture.
QLabel* TFM_MsgBox::pictureOf(MsgKind kind) const {
    switch (kind) {
    case MsgKind::Error:
        return IMG_Error;
    case MsgKind::Warning:
        return IMG_Warnning;
    case MsgKind::Information:
        return IMG_Information;
    }
    return IMG_Information;
}

TFM_MsgBox::TFM_MsgBox(QWidget* owner) : QDialog(owner), owner_(owner) {
    setObjectName("TFM_MsgBox");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    Panel1 = ui::makePanel(this, "Panel1", QRect(0, 0, 380, 77));
    ui::setColors(Panel1, Qt::white, Qt::black);
    Panel3 = ui::makePanel(Panel1, "Panel3", QRect(0, 0, 71, 77));
    IMG_Icon = ui::makeLabel(Panel3, "IMG_Icon", {}, QRect(12, 14, 48, 48));
    IMG_Icon->setScaledContents(true);
    Panel2 = ui::makePanel(Panel1, "Panel2", QRect(71, 0, 309, 77));
    SCB_Msg = new QScrollArea(Panel2);
    SCB_Msg->setObjectName("SCB_Msg");
    SCB_Msg->setGeometry(0, 2, 305, 73);
    SCB_Msg->setFrameShape(QFrame::NoFrame);
    SCB_Msg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label fills the view (centred when it is short) and grows below it
    // when the text is long.
    SCB_Msg->setWidgetResizable(true);
    SCB_Msg->setAutoFillBackground(false);
    SCB_Msg->viewport()->setAutoFillBackground(false);
    LB_Msg = new QLabel;
    LB_Msg->setObjectName("LB_Msg");
    SCB_Msg->setWidget(LB_Msg);
    LB_Msg->setAutoFillBackground(false);
    LB_Msg->setWordWrap(true);
    LB_Msg->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    QFont f("Consolas");
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(10);
    LB_Msg->setFont(f);
    LB_Msg->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Left of the window's edge, where they are never seen.
    const std::pair<QLabel**, std::pair<const char*, ui::Glyph>> pictures[] = {
        {&IMG_Error, {"IMG_Error", ui::Glyph::Error}},
        {&IMG_Warnning, {"IMG_Warnning", ui::Glyph::Warning}},
        {&IMG_Information, {"IMG_Information", ui::Glyph::Information}},
        {&IMG_Question, {"IMG_Question", ui::Glyph::Question}}};
    // Each hidden picture sits 70 pixels further left than the one before (-80, -150, -220, -290),
    // so all four stay outside the window.
    int x = -80;
    for (const auto& [member, def] : pictures) {
        *member = ui::makeLabel(this, def.first, {}, QRect(x, 0, 64, 64));
        (*member)->setPixmap(ui::glyph(def.second, 64));
        x -= 70;
    }

    BTN_OK = ui::makeButton(this, "BTN_OK", "OK", QRect(280, 87, 80, 29));
    BTN_NO = ui::makeButton(this, "BTN_NO", "NO", QRect(190, 87, 80, 29));
    BTN_CANCEL = ui::makeButton(this, "BTN_CANCEL", "CANCEL", QRect(100, 87, 80, 29));
    // Each button stores its result before accept(), because exec() returns result_ and not the
    // QDialog code.
    connect(BTN_OK, &QPushButton::clicked, this, [this] {
        result_ = kMsgResultOk;
        accept();
    });
    connect(BTN_NO, &QPushButton::clicked, this, [this] {
        result_ = kMsgResultNo;
        accept();
    });
    connect(BTN_CANCEL, &QPushButton::clicked, this, [this] {
        result_ = kMsgResultCancel;
        accept();
    });

    // The handler stops the timer, so it sets focus once, about 10 ms after exec() starts it, when
    // the dialog is already open.
    TM_SetFoucs = new QTimer(this);
    TM_SetFoucs->setObjectName("TM_SetFoucs");
    TM_SetFoucs->setInterval(10);
    connect(TM_SetFoucs, &QTimer::timeout, this, [this] { TM_SetFoucsTimer(); });
}

void TFM_MsgBox::prepare(MsgKind kind, const QString& message) {
    LB_Msg->setText(message);
    // The starting sizes come from msgBoxLayout's character-count rule, applied to the text as
    // UTF-8.
    MsgBoxLayout sz = msgBoxLayout(std::string_view(message.toStdString()));
    // The rule counts characters; the text as the font wraps it may need
    // more. The box grows for it up to its tallest, and scrolls beyond.
    const int textWidth = sz.windowWidth - 71 - 8;
    // The label's height when word-wrapped to the width left after the 71-pixel icon column and 8
    // pixels.
    const int wrapped = LB_Msg->heightForWidth(textWidth);
    if (wrapped > sz.labelHeight && sz.panelHeight < kMsgBoxMaxPanelHeight) {
        // Example: panelHeight 77, labelHeight 73, wrapped 120. If the maximum is at least 124,
        // grown is 124 - 77 = 47, and the panel, label, window and button top all move down by 47.
        const int grown = std::min(wrapped + 4, kMsgBoxMaxPanelHeight) - sz.panelHeight;
        sz.panelHeight += grown;
        sz.labelHeight += grown;
        sz.windowHeight += grown;
        sz.buttonTop += grown;
    }
    setFixedSize(sz.windowWidth, sz.windowHeight);
    Panel1->setGeometry(0, 0, sz.windowWidth, sz.panelHeight);
    Panel3->setGeometry(0, 0, 71, sz.panelHeight);
    // Centres the 48-pixel icon vertically in the panel, whatever height the panel has grown to.
    IMG_Icon->move(12, (sz.panelHeight - 48) / 2);
    Panel2->setGeometry(71, 0, sz.windowWidth - 71, sz.panelHeight);
    SCB_Msg->setGeometry(0, 2, textWidth, sz.labelHeight);
    // A box used again starts at the top of its text.
    SCB_Msg->verticalScrollBar()->setValue(0);
    ui::centreOn(this, owner_ ? owner_->window() : nullptr);
    // Closing by the title bar leaves this Cancel as the result.
    result_ = kMsgResultCancel;
    // Undoes the "Yes" that an earlier prepareQuestion() may have set.
    BTN_OK->setText("OK");
    BTN_OK->move(sz.okLeft, sz.buttonTop);
    BTN_NO->hide();
    BTN_CANCEL->hide();
    IMG_Icon->setPixmap(pictureOf(kind)->pixmap());
    setWindowTitle(ui::qs(msgBoxCaption(kind)));
}

void TFM_MsgBox::prepareQuestion(const QString& message) {
    // A question takes the warning caption, then swaps in the question picture.
    prepare(MsgKind::Warning, message);
    IMG_Icon->setPixmap(IMG_Question->pixmap());
    BTN_OK->setText("Yes");
    BTN_NO->setText("No");
    // Puts No to the left of OK, one button width plus a 10-pixel gap.
    BTN_NO->move(BTN_OK->x() - kMsgBoxButtonWidth - 10, BTN_OK->y());
    BTN_NO->show();
}

int TFM_MsgBox::exec() {
    TM_SetFoucs->start();
    QDialog::exec();
    return result_;
}

// Focus goes to Cancel, then No, then OK. prepare() hides Cancel and nothing here shows it, so a
// question focuses No and a plain message focuses OK.
void TFM_MsgBox::TM_SetFoucsTimer() {
    TM_SetFoucs->stop();
    if (BTN_CANCEL->isVisible())
        BTN_CANCEL->setFocus();
    else if (BTN_NO->isVisible())
        BTN_NO->setFocus();
    else
        BTN_OK->setFocus();
}

void setMessageHook(MessageHook h) {
    hook() = std::move(h);
}

// When a hook is set, it replaces the modal box entirely.
void showMessage(MsgKind kind, QWidget* owner, const QString& message) {
    if (hook()) {
        hook()(kind, owner, message);
        return;
    }
    TFM_MsgBox box(owner);
    box.prepare(kind, message);
    box.exec();
}

void errorBox(QWidget* owner, std::string_view message) {
    showMessage(MsgKind::Error, owner, ui::qs(message));
}
void warningBox(QWidget* owner, std::string_view message) {
    showMessage(MsgKind::Warning, owner, ui::qs(message));
}
void infoBox(QWidget* owner, std::string_view message) {
    showMessage(MsgKind::Information, owner, ui::qs(message));
}

namespace {
QuestionHook& questionHook() {
    static QuestionHook h;
    return h;
}
} // namespace

void setQuestionHook(QuestionHook h) {
    questionHook() = std::move(h);
}

// The question hook is tried first. Next, the message hook receives the question as a warning and
// the answer is false. Only then is the real box shown, where Yes counts because it returns OK's
// result.
bool questionBox(QWidget* owner, std::string_view message) {
    const QString text = ui::qs(message);
    if (questionHook()) return questionHook()(owner, text);
    if (hook()) {
        hook()(MsgKind::Warning, owner, text);
        return false;
    }
    TFM_MsgBox box(owner);
    box.prepareQuestion(text);
    return box.exec() == kMsgResultOk;
}

} // namespace mp

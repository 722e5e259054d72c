// The barcode window as a scanner types into it, AutoBarCode at Start, and
// the Parvex definition editor with its item editors.
#include "app/window/BarCodeForm.h"
#include "app/window/ParvexEditorForm.h"
#include "app/window/ParvexItemForms.h"
#include "parvex/ParvexFile.h"
#include "tests/app/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

namespace mp::test {
namespace {

// Sends a press and then a release with the same key code and text, synchronously, so the widget's
// own key handling (mask, validator, Enter handler) sees an ordinary keystroke; keys with no
// character pass an empty text.
void key(QWidget* w, int k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// What a scanner sends: the code's characters, then Enter.
void scan(QLineEdit* e, const QString& code) {
    // Each character goes out as the key code of its upper-case form with its own text, so 'x' is
    // sent as Key_X with text "x" and the case of what is typed is kept.
    for (const QChar c : code) {
        key(e, c.toUpper().unicode(), QString(c));
    }
    // Return with "\r" ends the code the way a scanner's Enter does; the window only acts on a
    // code once this arrives.
    key(e, Qt::Key_Return, "\r");
}

// Adds nothing to WindowTest, which supplies start, p(), form, writeFile and the captured
// messages.
class OperatorForms : public WindowTest {};

TEST_F(OperatorForms, TheBarcodeWindowTakesScansAndAnEntryLeftUnfinishedLeavesNothing) {
    // EnableBarCode turns the window on and EnablePSID makes each drive take an SN scan followed
    // by a PSID scan, which is why LB_SN reads "PSID:" right after an accepted serial.
    writeFile("System.ini", "[FUNCTION]\r\nEnableBarCode=1\r\n[OPTION]\r\nEnablePSID=1\r\n");
    // Drives start on ports 1 and 4, and scans fill them in that order: the first accepted serial
    // belongs to Port1 and the later rows name Port4.
    start({0, 3});
    TFM_BarCode* bc = p().FM_BarCode;
    // Serials of the form the window's mask gives: AA and 18 digits.
    const QString snA = "AA000000000000000001", snB = "AA000000000000000002";
    QStringList rowMessages;
    // The lambda is queued before BTN_BarCodeClick, so it runs from inside the event loop that
    // call waits in, while the barcode window is up; the OK click at its end closes the window and
    // lets BTN_BarCodeClick return.
    QTimer::singleShot(0, bc, [&] {
        EXPECT_EQ(bc->CMB_ChangeOption->count(), 3);
        EXPECT_EQ(bc->CMB_ChangeOption->itemText(0), "[SN]/[PSID]");
        // "x!" has 2 characters against a 20-character mask, so it is refused before any port
        // takes it; the label records why.
        scan(bc->EDT_BarcodeInput, "x!"); // a short code never reaches a drive
        rowMessages << bc->LB_BarcodeMessage->text();
        scan(bc->EDT_BarcodeInput, snA);
        EXPECT_EQ(bc->LB_SN->text(), "PSID:");
        scan(bc->EDT_BarcodeInput, "PS-A");
        // The same serial on Port4 is refused as a duplicate. The row's tooltip and the label both
        // carry the reason, and the edit is emptied so the next scan starts clean.
        scan(bc->EDT_BarcodeInput, snA); // the same label on a second drive
        rowMessages << bc->LV_Barcode->topLevelItem(3)->toolTip(0) << bc->LB_BarcodeMessage->text();
        EXPECT_EQ(bc->EDT_BarcodeInput->text(), "") << "a refused code does not stay in the edit";
        // An accepted serial clears Port4's tooltip and the label, which is where the two empty
        // fields at the end of the joined string come from.
        scan(bc->EDT_BarcodeInput, snB);
        rowMessages << bc->LV_Barcode->topLevelItem(3)->toolTip(0) << bc->LB_BarcodeMessage->text();
        // OK stays disabled until every started drive has both its SN and its PSID.
        EXPECT_FALSE(bc->BTN_OK->isEnabled());
        scan(bc->EDT_BarcodeInput, "PS-B");
        EXPECT_TRUE(bc->BTN_OK->isEnabled());
        // Column 0 holds the port name and column 2 holds the PSID.
        EXPECT_EQ(bc->LV_Barcode->topLevelItem(3)->text(0), "Port4");
        EXPECT_EQ(bc->LV_Barcode->topLevelItem(3)->text(2), "PS-B");
        bc->BTN_OK->click();
    });
    form->BTN_BarCodeClick();
    // Joined in the order collected: the short-code label, then Port4's tooltip and label for the
    // duplicate, then the two empty values after snB.
    EXPECT_EQ(rowMessages.join("|").toStdString(),
              "Port1: SN refused: 2 characters, the mask has 20|"
              "SN refused: already scanned for Port1|Port4: SN refused: already scanned for Port1||");
    // The tables are indexed by port: Port4's serial is at index 3 and Port1's PSID at index 0.
    ASSERT_TRUE(p().barcodes);
    EXPECT_EQ(p().barcodes->serial[3], snB.toStdString());
    EXPECT_EQ(p().barcodes->psid[0], "PS-A");
    // The run request sees the same tables, so a run started now would use these codes.
    EXPECT_EQ(p().runRequest().barcodes->serial[3], snB.toStdString());

    // A re-entry abandoned half way: the last batch's codes are gone with it.
    QTimer::singleShot(0, bc, [&] {
        scan(bc->EDT_BarcodeInput, "AA000000000000000009");
        // A single serial is scanned and the window is then cancelled, before any PSID or OK.
        bc->reject();
    });
    form->BTN_BarCodeClick();
    // Cancelling drops the earlier complete batch as well. Both the window's tables and the run
    // request's are empty, rather than falling back to the first entry.
    EXPECT_FALSE(bc->complete());
    EXPECT_FALSE(p().barcodes);
    EXPECT_FALSE(p().runRequest().barcodes);
}

TEST_F(OperatorForms, AutoBarCodeAsksAtStartAndAnUnfinishedEntryStopsTheRun) {
    // Only AutoBarCode is set, with no PSID option, so a drive needs just one SN scan.
    writeFile("System.ini", "[FUNCTION]\r\nAutoBarCode=1\r\n");
    start({1});
    TFM_BarCode* bc = p().FM_BarCode;
    bool asked = false;
    QTimer::singleShot(0, bc, [&] {
        // Visibility is read from inside the window's loop, which proves askBarcodes showed the
        // window itself.
        asked = bc->isVisible();
        bc->reject();
    });
    // A cancelled entry comes back as an empty optional, and that is what stops the run.
    const std::optional<BarcodeTables> t = p().runRequest().askBarcodes();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(t);

    QTimer::singleShot(0, bc, [&] {
        // One drive (index 1) and no PSID, so one serial completes the entry and OK can close it.
        scan(bc->EDT_BarcodeInput, "AA000000000000000011");
        bc->BTN_OK->click();
    });
    const std::optional<BarcodeTables> done = p().runRequest().askBarcodes();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->serial[1], "AA000000000000000011");
}

// Each item line carries, among other fields, its value, display base, byte offset (010h to 012h),
// start bit, bit count, editor kind (drop, check, text) and options. Limit's 7 bits give the 0 ~
// 127 range the text editor shows, and its offset 012h is the byte checked in the written image.
const char* kDefinition = "KVR5190-PX-V1.02,,,\r\n"
                          "General,3,000h,\r\n"
                          "1,Mode,1,dec,010h,0,8,drop,2,0/Off,1/On,\r\n"
                          "1,Enable,1h,hex,011h,0,1,check,2,0/Disable,1/Enable,\r\n"
                          "0,Limit,5,dec,012h,0,7,text,0,\r\n"
                          "CRC,0000h,0000h,\r\n";

TEST_F(OperatorForms, TheParvexEditorEditsItemsAndCreatesTheFiles) {
    start();
    // Messages from start-up are cleared, so the final empty check sees only the editor's.
    messages.clear();
    const std::string fw = dir.str() + "fw/";
    const std::string px = fw + "Parvex/PX/";
    writeFile("fw/Parvex/PX/Px.csv", kDefinition);
    // A zeroed image of the full size sits beside the CSV as Px.bin; the editor writes its own
    // image from this definition.
    std::vector<uint8_t> image(kParvexImageSize, 0);
    createFolder(px);
    mp::writeFile(px + "Px.bin", image);

    TFM_ParvexEditor* ed = p().FM_ParvexEditor;
    // The firmware folder and the start file must both be set before exec, because the editor
    // loads the definition from them.
    ed->setFirmwareFolder(fw);
    ed->setStart(px, px + "Px.csv");
    QTimer::singleShot(0, ed, [&] {
        // Four top-level rows: Mode, Enable and Limit are rows 1 to 3, after the row at index 0.
        ASSERT_EQ(ed->LV_ParvexEditor->topLevelItemCount(), 4);
        EXPECT_EQ(ed->EDT_Version->text(), "KVR5190-PX-V1.02");
        QTreeWidgetItem* mode = ed->LV_ParvexEditor->topLevelItem(1);
        // A drop item shows the text of the option whose number matches its value, so value 1
        // shows "On".
        EXPECT_EQ(mode->text(3), "On");

        // The list editor: choose "0/Off".
        ed->LV_ParvexEditor->setCurrentItem(mode);
        // The combo form's lambda must be queued before the double-click handler, since that
        // handler waits in the form's loop until Save closes it.
        QTimer::singleShot(0, ed->FM_ParvexComboBox, [&] {
            ed->FM_ParvexComboBox->CMB_SubItemList->setCurrentIndex(0);
            ed->FM_ParvexComboBox->BTN_Save->click();
        });
        // The handler opens the editor matching the current item's kind, here the drop list.
        ed->LV_ParvexEditorDblClick();
        EXPECT_EQ(mode->text(3), "Off");

        // The text editor refuses 128 for a 7-bit field, and keeps the form open on a value too large.
        ed->LV_ParvexEditor->setCurrentItem(ed->LV_ParvexEditor->topLevelItem(3));
        QTimer::singleShot(0, ed->FM_ParvexTextEdit, [&] {
            TFM_ParvexTextEdit* t = ed->FM_ParvexTextEdit;
            EXPECT_EQ(t->LB_ItemType->text(), "Decimal number(Range=0 ~ 127)");
            // The current value comes preselected, so typing replaces it rather than appending.
            EXPECT_EQ(t->EDT_ItemValue->selectedText(), "5");
            t->EDT_ItemValue->clear();
            // The keys are Key_0 plus the digit, so '1', '2' and '8' become Key_1, Key_2 and
            // Key_8. The '8' is refused because 128 exceeds 127, which leaves "12".
            for (const char* d : {"1", "2", "8"})
                key(t->EDT_ItemValue, Qt::Key_0 + (d[0] - '0'), d);
            EXPECT_EQ(t->EDT_ItemValue->text(), "12");
            // Checking the state box marks the item hidden, and column 1 then reads "Hide".
            t->CB_ItemState->setChecked(true);
            t->BTN_Save->click();
        });
        ed->LV_ParvexEditorDblClick();
        EXPECT_EQ(ed->LV_ParvexEditor->topLevelItem(3)->text(1), "Hide");

        // The check box: checked stores option 0's number.
        ed->LV_ParvexEditor->setCurrentItem(ed->LV_ParvexEditor->topLevelItem(2));
        QTimer::singleShot(0, ed->FM_ParvexCheckBox, [&] {
            // The box is labelled with option 0's text. It starts unchecked because the value 1h
            // is not option 0's number; checking it stores 0, which is read back as "0h".
            EXPECT_EQ(ed->FM_ParvexCheckBox->CB_ItemDesc->text(), "Disable");
            EXPECT_FALSE(ed->FM_ParvexCheckBox->CB_ItemDesc->isChecked());
            ed->FM_ParvexCheckBox->CB_ItemDesc->setChecked(true);
            ed->FM_ParvexCheckBox->BTN_Save->click();
        });
        ed->LV_ParvexEditorDblClick();

        // The filter handler is called directly after the index changes; with hidden items
        // filtered out the rows drop from 4 to 3.
        ed->CMB_ItemFilter->setCurrentIndex(1);
        ed->CMB_ItemFilterChange();
        EXPECT_EQ(ed->LV_ParvexEditor->topLevelItemCount(), 3) << "the hidden item is filtered out";
        // Writes the CSV and the image. The editor's exec returns once this click has closed it,
        // with the start file cleared.
        ed->BTN_CreateCSVClick();
    });
    ed->exec();
    EXPECT_TRUE(messages.empty());
    ParvexDefinition back;
    ASSERT_TRUE(readParvexDefinition(px + "Px.csv", back).ok);
    // Items are in file order. The hex item keeps its "h" suffix ("0h"), while the decimal items
    // are plain numbers.
    EXPECT_EQ(back.Tables[0].Items[0].Value, "0");
    EXPECT_EQ(back.Tables[0].Items[1].Value, "0h");
    EXPECT_EQ(back.Tables[0].Items[2].Value, "12");
    EXPECT_EQ(back.Tables[0].Items[2].Shown, 0);
    std::vector<uint8_t> written;
    readWholeFile(fw + "Parvex/Parvex5190.bin", written);
    ASSERT_EQ(written.size(), kParvexImageSize);
    // Limit's 12 lands at its offset 012h in the image written into the Parvex folder.
    EXPECT_EQ(written[0x12], 12);
    EXPECT_TRUE(ed->startFile().empty()) << "closing clears the start file";
}

// Colours in a row of a list as it is painted now: a row whose text does
// not show has its background and the grid line, no more.
int coloursInRow(QTreeWidget* lv, QTreeWidgetItem* row) {
    // The row's rectangle is shrunk by 2 pixels on each side so that neighbouring rows and borders
    // stay out of the grab; the distinct pixel values are then counted.
    const QImage image = lv->viewport()->grab(lv->visualItemRect(row).adjusted(2, 2, -2, -2)).toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    // A row whose text shows has glyph and anti-aliasing pixels, giving more than the three
    // colours of a background and grid line.
    return int(colours.size());
}

// The row a double click opened an editor for shows its new value as soon
// as the editor closes; a stored value longer than the text editor lets one
// type (0x0F for 4 bits) is shown and saved whole.
TEST_F(OperatorForms, AnEditedParvexRowShowsItsValueAtOnce) {
    start();
    const std::string fw = dir.str() + "fw/";
    const std::string px = fw + "Parvex/PX/";
    // Nibble's stored text "0x0F" is longer than what 4 bits let one type, and it must survive
    // editing and saving unchanged.
    writeFile("fw/Parvex/PX/Px.csv", "KVR5190-PX-V1.02,,,\r\n"
                                     "General,2,000h,\r\n"
                                     "1,Mode,1,dec,010h,0,8,drop,2,0/Off,1/On,\r\n"
                                     "1,Nibble,0x0F,hex,011h,0,4,text,0,\r\n"
                                     "CRC,0000h,0000h,\r\n");
    createFolder(px);
    mp::writeFile(px + "Px.bin", std::vector<uint8_t>(kParvexImageSize, 0));
    TFM_ParvexEditor* ed = p().FM_ParvexEditor;
    ed->setFirmwareFolder(fw);
    ed->setStart(px, px + "Px.csv");
    QString nibbleShown;
    QTimer::singleShot(0, ed, [&] {
        QTreeWidget* lv = ed->LV_ParvexEditor;
        QTreeWidgetItem* mode = lv->topLevelItem(1);
        // A double click on the row, as the operator gives it.
        const QPoint at = lv->visualItemRect(mode).center();
        // Events go to the viewport, as real mouse input does. Press and double-click carry the
        // left button in the button state; a release carries none.
        auto mouse = [&](QEvent::Type t) {
            QMouseEvent e(t, QPointF(at), QPointF(lv->viewport()->mapToGlobal(at)), Qt::LeftButton,
                          t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(lv->viewport(), &e);
        };
        // Queued before the clicks, since the double click opens the combo form and waits in its
        // loop.
        QTimer::singleShot(0, ed->FM_ParvexComboBox, [&] {
            ed->FM_ParvexComboBox->CMB_SubItemList->setCurrentIndex(0);
            ed->FM_ParvexComboBox->BTN_Save->click();
        });
        // Press, release, double-click, release is the sequence a real double click produces; the
        // view turns it into the signal that opens the editor.
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                               QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
            mouse(t);
        // Lets pending updates and repaints run before the row's text is read and the row is
        // grabbed.
        QApplication::processEvents();
        EXPECT_EQ(mode->text(3), "Off");
        EXPECT_TRUE(mode->isSelected());
        // More than three colours means the selected row's new text is actually painted, not just
        // stored.
        EXPECT_GT(coloursInRow(lv, mode), 3) << "the selected row's text does not show";

        lv->setCurrentItem(lv->topLevelItem(2));
        QTimer::singleShot(0, ed->FM_ParvexTextEdit, [&] {
            // The editor's text is captured before Save, so the check shows that the whole stored
            // value was offered for editing.
            nibbleShown = ed->FM_ParvexTextEdit->EDT_ItemValue->text();
            ed->FM_ParvexTextEdit->BTN_Save->click();
        });
        ed->LV_ParvexEditorDblClick();
        ed->BTN_CreateCSVClick();
    });
    ed->exec();
    EXPECT_EQ(nibbleShown, "0x0F");
    ParvexDefinition back;
    ASSERT_TRUE(readParvexDefinition(px + "Px.csv", back).ok);
    EXPECT_EQ(back.Tables[0].Items[0].Value, "0");
    // Saved whole, with the hex "h" suffix added to the original text.
    EXPECT_EQ(back.Tables[0].Items[1].Value, "0x0Fh");
    std::vector<uint8_t> written;
    readWholeFile(fw + "Parvex/Parvex5190.bin", written);
    ASSERT_EQ(written.size(), kParvexImageSize);
    // Only the field's low 4 bits are checked, and all of them are set.
    EXPECT_EQ(written[0x11] & 0x0F, 0x0F);
}

TEST_F(OperatorForms, AParvexRowTakesTheChosenFileIntoTheConfiguration) {
    writeFile("Config/A.ini", "[OPTION]\r\nParvexFile=\"Old.bin\"\r\n");
    writeFile("System.ini", "[INITIAL]\r\nIniName=A\r\n");
    start();
    // Replaces the file dialog, so the click gets a fixed path without any user input.
    p().chooseFile = [&](QWidget*, const QString&, const QString&) {
        return QString::fromStdString(dir.str() + "New.bin");
    };
    form->BTN_LoadParvexClick(false);
    // The edit shows only the file name; its tooltip keeps the full path.
    EXPECT_EQ(p().get<QLineEdit>("EDT_LoadParvex")->text(), "New.bin");
    EXPECT_EQ(p().get<QLineEdit>("EDT_LoadParvex")->toolTip().toStdString(), dir.str() + "New.bin");
    // The chosen name is written, quoted, into the configuration named by IniName.
    EXPECT_NE(readFile("Config/A.ini").find("ParvexFile=\"New.bin\""), std::string::npos)
        << readFile("Config/A.ini");
}

} // namespace
} // namespace mp::test

// TFM_ParvexEditor ("Parvex Editor"): the definition's tables and items in
// a list; a double click opens the item's editor, the pop-up menu marks an
// item "Show" or "Hide", and "Create" writes the definition, its image and
// the production copy. The rules are the core's (parvex/ParvexEditor.h).
#pragma once

#include "parvex/ParvexEditor.h"
#include "parvex/ParvexModel.h"

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace mp {

class TFM_ParvexCheckBox;
class TFM_ParvexComboBox;
class TFM_ParvexTextEdit;

class TFM_ParvexEditor : public QDialog {
public:
    // Asks for a definition (folder, filter); an empty text when cancelled.
    using FileChooser = std::function<QString(QWidget* owner, const QString& folder, const QString& filter)>;
    TFM_ParvexEditor(QWidget* mainForm);
    ~TFM_ParvexEditor() override;

    // Set by the main window before the editor opens.
    void setStart(const std::string& folder, const std::string& file) {
        startFolder_ = folder;
        startFile_ = file;
    }
    void setFirmwareFolder(const std::string& folder) { firmwareFolder_ = folder; }
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    const std::string& startFile() const { return startFile_; }
    ParvexDefinition& model() { return model_; }

    // Handlers.
    void BTN_OpenCSVClick(bool fromStartFile = false);
    void BTN_CreateCSVClick();
    void BTN_AllShowClick();
    void BTN_AllHideClick();
    void CMB_ItemFilterChange();
    void LV_ParvexEditorDblClick();
    void PMU_ItemStateSetPopup();
    void PMI_ItemHideClick(int tag);
    void TM_FormCloseTimer();
    // A file dropped on the form.
    void dropFile(const std::string& path);

    QLineEdit* EDT_Version = nullptr;
    QLineEdit* EDT_CsvFileName = nullptr;
    QPushButton* BTN_OpenCSV = nullptr;
    QComboBox* CMB_ItemFilter = nullptr;
    QPushButton* BTN_AllShow = nullptr;
    QPushButton* BTN_AllHide = nullptr;
    QPushButton* BTN_CreateCSV = nullptr;
    QTreeWidget* LV_ParvexEditor = nullptr;
    QMenu* PMU_ItemStateSet = nullptr;
    QAction* PMI_ItemHide = nullptr;
    QAction* PMI_ItemShow = nullptr;
    QTimer* TM_FormClose = nullptr;
    std::array<QLabel*, 2> StatusBar1{};
    TFM_ParvexCheckBox* FM_ParvexCheckBox = nullptr;
    TFM_ParvexComboBox* FM_ParvexComboBox = nullptr;
    TFM_ParvexTextEdit* FM_ParvexTextEdit = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void FormShow();
    bool load(const std::string& path);
    void fillList();
    void refreshSelected(bool markChanged);
    ParvexItem* selectedItem(int* table = nullptr, int* item = nullptr) const;
    void clearForm();

    QWidget* mainForm_;
    ParvexDefinition model_;
    std::string startFolder_, startFile_, firmwareFolder_;
    FileChooser chooseFile_;
    std::string closeMessage_;
};

} // namespace mp

// Everything image preparation reads from the station settings, the product
// configuration and the main window, gathered into one plain value. The
// window (or the command line) builds it from TSystemIni, ProductConfig and
// the run options (see SettingsAdapter.h); tests build it directly.
#pragma once

#include "images/CidArea.h"
#include "images/DriveSettingTable.h"
#include "images/MpInfo.h"
#include "images/RdtSettings.h"

#include <cstdint>
#include <string>

namespace mp {

struct ImageSettings {
    // Station flags ("System.ini").
    bool ReplaceKeyManifest = false;
    bool AutoSignCSSHeader = false;
    bool DontFillSHA256 = false;
    bool EnabledFwEncryption = false;
    bool ParvexV2 = true;
    bool EnableFEPX = false;
    uint16_t KeyRevocationBitOffset = 0;

    // Configuration and main-window state.
    std::string FlashPartNum;               // CMB_AutoFlash
    bool DoRDT = false;                     // CB_DoRDT
    bool RdtSetShown = true;                // BTN_RdtSet
    bool ReplaceKeyManifestChecked = false; // CB_ReplaceKeyManifest
    bool AutoSignChecked = false;           // CB_AutoSignCSSHeader
    bool ProgramEfuse = false;              // CB_ProgramEfuse
    std::string ParvexFile;                 // EDT_LoadParvex (name below "Parvex\PX\")
    std::string ParvexFileFE;               // EDT_LoadParvex_FE

    // Signing key set (CMB_RSAKeys and the key revocation panel).
    int32_t KeySetIndex = 0;
    bool KeySetDefined = true;                // the index names an entry of the key-set list
    uint8_t KeySetValue = 0;                  // ItemValue stamped into images
    bool KeySelectionValid = true;            // validity mark of the key-set checks
    std::string KeyFile = "RSA\\private.pem"; // tool path of the key file
    bool KeyRevocationChecked = false;        // CB_KeyRevocation
    uint8_t KeyRevocationMap = 0;

    CidFillInput Cid;
    MpInfoInput MpInfo;
    DriveTableInput Drive; // flash-dependent fields are filled after the lookup
    RdtSettings Rdt;
    RdtFormVisibility RdtVisibility;

    bool autoSign() const { return AutoSignCSSHeader && AutoSignChecked; }
    bool replaceKeyManifest() const { return ReplaceKeyManifest && ReplaceKeyManifestChecked; }
};

} // namespace mp

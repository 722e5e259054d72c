// What a demo station holds, as plain data and text: the flash parts, the
// products, the Parvex definition, "System.ini", the key sets. Writing them
// to disk is StationGenerator's job.
#pragma once

#include "parvex/ParvexModel.h"
#include "settings/ProductConfig.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mp {
class IniFile;
struct RdtSettings;
} // namespace mp

namespace mp::station {

struct FlashPartSpec {
    std::string name;
    std::array<uint8_t, 6> id{};
    bool beta = false; // listed under "B<i>" instead of "A<i>"
    int planes = 2;
    int dies = 2;
};

struct ProductSpec {
    std::string name; // configuration name
    std::string partName;
    bool encryptedSet = false; // the image set the product is built with
    std::string modelName;
    std::string fwRevision; // empty: the firmware tag gives it
    std::string serialPrefix;
};

inline constexpr std::string_view kFlashDbName = "KV5190DL-DataBase-R0613";
inline constexpr std::string_view kParvexName = "Parvex5190";
inline constexpr std::string_view kKeySetFolder = "RSAKeys";
inline constexpr int kKeySetCount = 3;
// Eight characters of the firmware tag: the default firmware revision.
inline constexpr std::string_view kTagRevision = "KV51B0A3";
inline constexpr std::string_view kTagDate = "20240315";
inline constexpr std::string_view kMpIspVersion = "MP5190_V1.02";
inline constexpr std::string_view kMpIsp2Version = "MP5190_2_V1.02";

const std::vector<FlashPartSpec>& flashParts();
const std::vector<ProductSpec>& products();
const FlashPartSpec& partOf(const ProductSpec& product);
// Distinct firmware folders ("firmware\KIOXIA\BiCS5\") of all parts, in
// part order.
std::vector<std::string> firmwareFolders();
// The product that System.ini selects (two-core set).
const ProductSpec& defaultProduct();

// One record line of the flash database for a part.
std::string flashRecordLine(const FlashPartSpec& part);
std::string flashDatabaseText();

// The Parvex definition of the station's firmware; values describe the
// given product's identity.
ParvexDefinition parvexDefinition(std::string_view fwRevision, std::string_view modelName);

// "System.ini" contents; iniName is the configuration selected.
void fillSystemIni(IniFile& ini, std::string_view iniName);
void fillRsaKeysDefine(IniFile& ini);
std::string keySetDirectory(int index); // "Set0" ...

ProductConfig productConfig(const ProductSpec& product);
RdtSettings productRdtSettings();

} // namespace mp::station

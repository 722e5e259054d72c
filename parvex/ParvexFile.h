// Parvex definition files (CSV) and the images they describe.
#pragma once

#include "parvex/ParvexModel.h"

#include <span>
#include <string>
#include <string_view>

namespace mp {

struct ParvexReadResult {
    bool ok = false;
    std::string error;   // why the file was refused (empty on success)
    std::string warning; // "<base>.bin not found" when the image beside it is missing
};

// Reads a definition file. On failure the model is empty and the result
// says why; a missing image beside the definition is only a warning.
ParvexReadResult readParvexDefinition(const std::string& path, ParvexDefinition& model);

// Same rules on text already in memory (fileName is recorded on success).
ParvexReadResult parseParvexDefinition(std::string_view text, ParvexDefinition& model,
                                       const std::string& fileName = {});

// The definition as written: CRLF line ends, CRC line for the short header.
std::string formatParvexDefinition(const ParvexDefinition& model);
// Why the written text would not read back as this model (a comma or line
// break inside a name, a number outside its field, no table); empty when it
// would. The writer refuses such a model rather than write another one.
std::string parvexWriteProblem(const ParvexDefinition& model);
bool writeParvexDefinition(const std::string& path, const ParvexDefinition& model);

// Writes every item's value into a 4096-byte image and stamps the image's
// checksum; the checksum also goes into the lower half of StoredChecksums.
// Returns false (image untouched) when the buffer is not 4096 bytes or an
// item's eight-byte window lies outside it.
bool writeParvexItemValues(ParvexDefinition& model, std::span<uint8_t> image);

// Recomputes and stores the checksum of a 4096-byte image; returns it.
uint16_t stampParvexChecksum(std::span<uint8_t> image);

// Format-1 current image: the ".bin" beside the first definition in
// folder (a local path ending with '/'), or an empty text.
std::string findCurrentParvexImage(const std::string& pxFolder);

// Text shown for an item in the editor's list.
std::string parvexShownValue(const ParvexItem& item);

} // namespace mp

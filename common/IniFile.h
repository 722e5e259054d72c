// Sectioned profile files ("System.ini", "Config\*.ini", descriptor files).
//
// Reading follows the platform's profile-file rules: section and key names are
// compared without regard to case, the first of duplicate keys wins, a value
// in one pair of double quotes is read without them, booleans are integers
// ("0" false, any other number true), and a missing key or unparsable number
// gives the caller's default. Lines that are neither a section header nor a
// key (comments with ';', blank lines, junk) are kept as they stand, so a
// rewrite changes only the keys that were written.
//
// The file is held in memory; writes change the memory copy and save() puts
// it on disk atomically (temporary file beside it, then rename).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mp {

class IniFile {
public:
    // Files larger than this are refused rather than read: no profile file of
    // the tool comes close, and a huge one is a wrong file.
    static constexpr uint64_t kMaxFileBytes = 16u << 20;

    IniFile() = default;
    // Loads path; a missing file reads as an empty one.
    explicit IniFile(const std::string& path);

    // Loads a file. Returns false when the file exists but cannot be used
    // (unreadable, too large); the object then reads as empty and refuses to
    // save, so a failed read can never overwrite the file with defaults.
    bool load(const std::string& path);
    void loadText(std::string_view text);

    bool usable() const { return usable_; }
    bool existed() const { return existed_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Section names in file order, each once.
    std::vector<std::string> sections() const;
    // Key names of a section in file order, each once.
    std::vector<std::string> keys(std::string_view section) const;

    std::string readString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    int32_t readInteger(std::string_view section, std::string_view key, int32_t def) const;
    int64_t readInt64(std::string_view section, std::string_view key, int64_t def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int64_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);
    void deleteKey(std::string_view section, std::string_view key);

    // The file as it would be saved.
    std::string text() const;
    // Rewrites the file that was loaded. When that file is a symbolic link
    // (a configuration kept on a share), the file it names is rewritten and
    // the link stays.
    bool save();
    // Writes a new file at path; a link found there is replaced, not
    // written through.
    bool saveAs(const std::string& path);

private:
    struct Line {
        std::string raw; // the line as read (without its ending)
        std::string key; // empty for lines that are not key lines
        std::string value;
    };
    struct Section {
        std::string name; // empty for the lines before the first header
        bool header = false;
        std::vector<Line> lines;
    };

    const Line* findKey(std::string_view section, std::string_view key) const;
    Section* findSection(std::string_view section);
    const Section* findSection(std::string_view section) const;

    std::vector<Section> sections_;
    std::string path_;
    std::string error_;
    std::string eol_ = "\r\n";
    bool bom_ = false;
    bool usable_ = true;
    bool existed_ = false;
    bool throughLink_ = false; // save() writes where a loaded link points
};

} // namespace mp

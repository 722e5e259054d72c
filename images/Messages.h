// Where the image preparation sends its operator messages. The window shows
// them as message boxes; the command line prints them on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mp {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void error(std::string_view text) = 0;
    virtual void warning(std::string_view text) = 0;
    virtual void information(std::string_view text) = 0;
};

// Headless form: "Error: ...", "WARNING: ...", "INFORMATION: ..." lines on
// standard error.
class StderrMessageSink : public MessageSink {
public:
    void error(std::string_view text) override;
    void warning(std::string_view text) override;
    void information(std::string_view text) override;
};

// Keeps every message; used by tests and by callers that show them later.
class RecordingMessageSink : public MessageSink {
public:
    struct Message {
        char kind; // 'E', 'W' or 'I'
        std::string text;
    };
    void error(std::string_view text) override { all.push_back({'E', std::string(text)}); }
    void warning(std::string_view text) override { all.push_back({'W', std::string(text)}); }
    void information(std::string_view text) override { all.push_back({'I', std::string(text)}); }

    std::vector<std::string> errors() const;
    std::vector<Message> all;
};

} // namespace mp

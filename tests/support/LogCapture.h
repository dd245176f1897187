/*
 * Declares a scoped capture of spdlog's default logger, whose collected text can be read whole,
 * split into lines, or emptied between steps.
 */
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace testsupport
{
    // Makes an in-memory logger spdlog's default for its lifetime; lines read "[L] message".
    class LogCapture
    {
    public:
        explicit LogCapture(spdlog::level::level_enum a_level = spdlog::level::trace);
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;
        ~LogCapture();

        [[nodiscard]] std::vector<std::string> lines() const;
        [[nodiscard]] std::string text() const { return stream_.str(); }
        void clear() { stream_.str({}); }

    private:
        // The sink keeps a reference to this stream, so the logger must not be used after this
        // object is gone.
        std::ostringstream stream_;
        std::shared_ptr<spdlog::logger> previous_;
    };
}

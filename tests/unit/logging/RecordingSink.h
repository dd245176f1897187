#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace logtests
{
    // One log record as the sink received it, source location included.
    struct Record
    {
        spdlog::level::level_enum level;
        std::string text;
        std::string file;
        int line;
        std::string function;
    };

    // Makes a logger over a recording sink spdlog's default for its lifetime, at trace level.
    class RecordedLog
    {
    public:
        RecordedLog();
        RecordedLog(const RecordedLog&) = delete;
        RecordedLog& operator=(const RecordedLog&) = delete;
        ~RecordedLog();

        [[nodiscard]] std::vector<Record> records() const;

    private:
        class Sink;
        std::shared_ptr<Sink> sink_;
        std::shared_ptr<spdlog::logger> previous_;
    };
}

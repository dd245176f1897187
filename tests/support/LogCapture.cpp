/*
 * Swaps spdlog's default logger for one that writes to a string stream, and puts the old one back
 * on destruction.
 */
#include "LogCapture.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

namespace testsupport
{
    LogCapture::LogCapture(spdlog::level::level_enum a_level) : previous_(spdlog::default_logger())
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(stream_);
        auto logger = std::make_shared<spdlog::logger>("capture", std::move(sink));
        // Set after the sink is attached, because the logger passes the formatter on to its sinks.
        // The explicit "\n" keeps carriage returns out of lines().
        logger->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("[%L] %v", spdlog::pattern_time_type::local, "\n"));
        logger->set_level(a_level);
        spdlog::set_default_logger(std::move(logger));
    }

    LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

    std::vector<std::string> LogCapture::lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(stream_.str());
        // A message with a line break in it yields several elements.
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
}

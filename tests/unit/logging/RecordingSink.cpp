/*
 * Swaps spdlog's default logger for one that copies each message into a vector, and puts the old
 * one back on destruction. Messages come in through sink_it_ and go out as a copy from records().
 */
#include "RecordingSink.h"

namespace logtests
{
    class RecordedLog::Sink final : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        std::vector<Record> records() const
        {
            // base_sink holds this same mutex while it calls sink_it_, so the copy cannot meet a
            // half-done push_back.
            std::lock_guard guard{ const_cast<std::mutex&>(mutex_) };
            return records_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& a_msg) override
        {
            const auto& src = a_msg.source;
            // The payload is only a view, so its text is copied; null names become empty strings.
            records_.push_back(Record{ a_msg.level, std::string(a_msg.payload.begin(), a_msg.payload.end()),
                src.filename ? src.filename : "", src.line, src.funcname ? src.funcname : "" });
        }
        void flush_() override {}

    private:
        std::vector<Record> records_;
    };

    RecordedLog::RecordedLog() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger>("recorded", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }

    RecordedLog::~RecordedLog() { spdlog::set_default_logger(previous_); }

    std::vector<Record> RecordedLog::records() const { return sink_->records(); }
}

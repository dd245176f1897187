#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#    include <source_location>
#else
#    include <cstdint>
// GCC before 11 has no column builtin; there the column is 0.
#    if defined(__has_builtin)
#        if __has_builtin(__builtin_COLUMN)
#            define QUILLFERN_BUILTIN_COLUMN() __builtin_COLUMN()
#        endif
#    endif
#    if !defined(QUILLFERN_BUILTIN_COLUMN)
#        define QUILLFERN_BUILTIN_COLUMN() 0
#    endif
#endif

namespace common
{
#if defined(__cpp_lib_source_location)
    using source_location = std::source_location;
#else
    // clang before 15 has no __builtin_source_location, so libstdc++ leaves std::source_location out. The
    // builtins below, as default arguments, still take the place where the outermost call was written, also
    // when current() is itself a default argument of the log calls and the fatal report. function_name() is
    // the bare name here, where std::source_location may give the whole signature. The two types are not the
    // same type: a framework built with one kind of compiler and a plug-in with the other do not link (the fatal
    // report's parameter differs), so both are built with the same toolchain.
    class source_location
    {
    public:
        constexpr source_location() noexcept = default;

        [[nodiscard]] static constexpr source_location current(const char* a_file = __builtin_FILE(),
            const char* a_function = __builtin_FUNCTION(), std::uint_least32_t a_line = __builtin_LINE(),
            std::uint_least32_t a_column = QUILLFERN_BUILTIN_COLUMN()) noexcept
        {
            source_location location;
            location.file_ = a_file;
            location.function_ = a_function;
            location.line_ = a_line;
            location.column_ = a_column;
            return location;
        }

        [[nodiscard]] constexpr const char* file_name() const noexcept { return file_; }
        [[nodiscard]] constexpr const char* function_name() const noexcept { return function_; }
        [[nodiscard]] constexpr std::uint_least32_t line() const noexcept { return line_; }
        [[nodiscard]] constexpr std::uint_least32_t column() const noexcept { return column_; }

    private:
        const char* file_ = "";
        const char* function_ = "";
        std::uint_least32_t line_ = 0;
        std::uint_least32_t column_ = 0;
    };
#endif
}

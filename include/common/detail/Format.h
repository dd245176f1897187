#pragma once

// fmt for the framework's own files: its declarations, with the formatting engine compiled once (in
// src/third_party/fmt.cpp, or fmt's own library). spdlog calls fmt::detail::vformat_to itself; declaring its
// instantiation for char here keeps every file that logs from compiling a copy of the whole engine.
#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY)
FMT_BEGIN_NAMESPACE
namespace detail
{
    extern template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
        locale_ref);
}
FMT_END_NAMESPACE
#endif

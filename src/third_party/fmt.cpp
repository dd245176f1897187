// fmt's compiled part, once for the whole program. Every other file sees fmt's declarations only (fmt is not used
// header-only), so its formatting engine is not compiled into each file that formats, nor inlined and cloned there.
// The instantiations are those fmt's own library build makes, less the std::locale ones: fmt is built without
// locale support (FMT_STATIC_THOUSANDS_SEPARATOR), which no format of the program uses.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail
{
    template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
    template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

    template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
    template FMT_API auto decimal_point_impl(locale_ref) -> char;
    template FMT_API void buffer<char>::append(const char*, const char*);
    template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
        locale_ref);

    template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
    template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
    template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);
}
FMT_END_NAMESPACE

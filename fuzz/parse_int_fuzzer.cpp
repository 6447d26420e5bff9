// Fuzz target for parseInt, checked against an oracle written from the parser's table of
// outcomes without strtol.
//
// Input: one control byte, then the text (up to the first NUL byte, if any).
//   bit 0     allowTrailing non-zero
//   bit 1     ok is null
//   bits 2-4  the errno value on entry, from errnoOnEntry
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchmark.h"

namespace {

constexpr int errnoOnEntry[] = {0, EDOM, EINVAL, ERANGE, EILSEQ, ENOMEM, EAGAIN, 4711};

struct Outcome {
    int value;
    int ok;
    int error;  // 0: errno as on entry
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What parseInt must give: white space of every kind before the number, one optional sign,
// decimal digits, then only spaces and tabs unless trailing text is allowed; the value clamped
// to the int range on overflow.
Outcome expected(const char* text, bool allowTrailing) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (!isDigit(*p)) {
        return {0, 0, EINVAL};
    }
    constexpr long long beyond = 1LL << 32;  // saturation: past both int limits
    long long magnitude = 0;
    for (; isDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > beyond) {
            magnitude = beyond;
        }
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p != '\0' && !allowTrailing) {
        return {0, 0, EINVAL};
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return {INT_MAX, 0, ERANGE};
    }
    if (value < INT_MIN) {
        return {INT_MIN, 0, ERANGE};
    }
    return {static_cast<int>(value), 1, 0};
}

[[noreturn]] void mismatch(const std::string& text, const char* what, long long got, long long want) {
    // NOLINTNEXTLINE(cert-err33-c): the abort below reports the mismatch in any case.
    std::fprintf(stderr, "parseInt(\"%s\"): %s is %lld, expected %lld\n", text.c_str(), what, got, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned control = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // NUL-terminated copy
    const int allowTrailing = (control & 1U) != 0 ? static_cast<int>(control) : 0;
    const bool withOk = (control & 2U) == 0;
    const int entryErrno = errnoOnEntry[(control >> 2U) & 7U];

    const Outcome want = expected(text.c_str(), allowTrailing != 0);
    int ok = -1;
    errno = entryErrno;
    const int value = parseInt(text.c_str(), allowTrailing, withOk ? &ok : nullptr);
    const int error = errno;

    if (value != want.value) {
        mismatch(text, "the value", value, want.value);
    }
    if (withOk && ok != want.ok) {
        mismatch(text, "ok", ok, want.ok);
    }
    const int wantErrno = want.error == 0 ? entryErrno : want.error;
    if (error != wantErrno) {
        mismatch(text, "errno", error, wantErrno);
    }
    return 0;
}

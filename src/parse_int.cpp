#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "benchmark.h"

namespace {

void setOk(int* ok, int value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

int syntaxFailure(int* ok) {
    setOk(ok, 0);
    errno = EINVAL;
    return 0;
}

int rangeFailure(int* ok, int clamped) {
    setOk(ok, 0);
    errno = ERANGE;
    return clamped;
}

}  // namespace

int parseInt(const char* text, int allowTrailing, int* ok) {
    const int savedErrno = errno;
    errno = 0;
    char* stop = nullptr;
    const long value = std::strtol(text, &stop, 10);
    const int conversionErrno = errno;

    if (stop == text || std::isdigit(static_cast<unsigned char>(stop[-1])) == 0) {
        return syntaxFailure(ok);
    }
    // After the number only spaces and tabs count as white space (strtol skips every kind
    // before it).
    const char* rest = stop;
    while (*rest == ' ' || *rest == '\t') {
        ++rest;
    }
    if (conversionErrno != 0 && conversionErrno != ERANGE) {
        return syntaxFailure(ok);
    }
    if (*rest != '\0' && allowTrailing == 0) {
        return syntaxFailure(ok);
    }
    // Where long is 64 bits wide the first two branches catch every overflow; where it is as
    // wide as int, strtol has already clamped the value and only reports ERANGE.
    if (value > INT_MAX) {
        return rangeFailure(ok, INT_MAX);
    }
    if (value < INT_MIN) {
        return rangeFailure(ok, INT_MIN);
    }
    if (conversionErrno == ERANGE) {
        return rangeFailure(ok, static_cast<int>(value));
    }
    setOk(ok, 1);
    errno = savedErrno;
    return static_cast<int>(value);
}

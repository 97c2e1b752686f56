#include "ui/main/lenientnumber.h"

#include <limits>

namespace orvistan::ui {

long long leadingNumber(QStringView text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at] == QLatin1Char(' ') || text[at] == QLatin1Char('\t')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    constexpr long long most = std::numeric_limits<long long>::max();
    long long value = 0;
    for (; at < text.size() && text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9'); ++at) {
        const int digit = text[at].unicode() - u'0';
        // Tested before multiplying, so nothing overflows: after 922337203685477580 a 7 still fits
        // exactly, while an 8 saturates.
        if (value > (most - digit) / 10) {
            value = most;
            break;
        }
        value = value * 10 + digit;
    }
    // The lowest result is minus the maximum, so negating cannot overflow.
    return negative ? -value : value;
}

} // namespace orvistan::ui

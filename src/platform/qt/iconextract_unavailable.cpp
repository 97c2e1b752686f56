#include "iconextract.h"

// Built while the icon reader is not part of the build: no file has icons.
namespace orvistan {

int countIcons(const QString&) {
    return 0;
}

IconHandle extractIconAt(const QString&, int) {
    return nullptr;
}

} // namespace orvistan

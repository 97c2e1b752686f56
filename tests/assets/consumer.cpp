#include "orvistanassets.h"

// Stands in for a window library: it uses the pictures but is not the executable itself.
bool consumerSeesAssets() {
    return orvistan::assets::available();
}

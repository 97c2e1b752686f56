#pragma once

#include "decode/rgba.h"

namespace orvistan::repaint {

using decode::Rgba;

} // namespace orvistan::repaint

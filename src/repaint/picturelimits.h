#pragma once

#include "decode/picturelimits.h"

namespace orvistan::repaint {

namespace limits = decode::limits;

} // namespace orvistan::repaint

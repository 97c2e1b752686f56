#include "decode/engine.h"

// orvistan-draw: decodes and draws one picture for orvistan and orvistan-cli, in a process the
// kernel bounds. It is started by them, never by hand.
int main() {
    auto engine = orvistan::decode::makeEngine();
    return orvistan::decode::serve(*engine);
}

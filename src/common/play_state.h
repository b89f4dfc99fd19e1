#pragma once
// Play state shared by the voice player and the main window. The order is part of the contract:
// code compares and stores these as small integers.

#include <cstdint>

enum TCVPlayState : uint8_t { psOpen, psPlay, psPause, psStop, psRecording, psClose };

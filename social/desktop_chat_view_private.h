// What the chat's two views (the in-game overlay and the chat window) share
// inside the social module: the colours and the framed rectangle.
#pragma once

#include <cstdint>

// Colours as 0xRRGGBB (the window's background also as the clear colour).
constexpr uint32_t kChatColourBackground = 0xFF171A21;
constexpr uint32_t kChatColourPanel = 0x1E232D;
constexpr uint32_t kChatColourBar = 0x1B202B;
constexpr uint32_t kChatColourEdge = 0x2A3140;
constexpr uint32_t kChatColourButton = 0x2A475E;
constexpr uint32_t kChatColourIdleRoom = 0x242B38;
constexpr uint32_t kChatColourJoin = 0x2D7D46;
constexpr uint32_t kChatColourField = 0x141821;
constexpr uint32_t kChatColourBlue = 0x66C0F4;
constexpr uint32_t kChatColourGreen = 0x57F287;
constexpr uint32_t kChatColourGrey = 0x8C98A8;
constexpr uint32_t kChatColourWhite = 0xFFFFFF;

// A framed, translucent rectangle clipped to the buffer: its outer ring in
// border, the inside three quarters fill and one quarter what was there.
void ChatDrawRectBlend(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t fill,
                       uint32_t border);
// Hides the chat window when it exists (the chat's shut-down).
void ChatWindowHideForShutdown();

// Places a message text in the texts area. The link script sorts the texts by slot number (two
// digits) and starts each on a 4-byte boundary, so a slot is the text, its NUL, and zero bytes up
// to the next multiple of 4. Texts are reached through their link addresses only.
//
// Slot order: the format engine's two texts (00, 01: console/texts.cpp), then the main
// sequence's in the order its code names them (02 on: loader/messages.cpp).
#pragma once

#define TEXT_SLOT(n) [[gnu::section(".texts." #n), gnu::aligned(4), gnu::used]]

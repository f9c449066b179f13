// The application's label extension: whether a label's text is cut off.
// Main thread only.
#pragma once

namespace ui
{
class Label;
}

// True when the text measured on one line in the label's font is wider
// than the label's frame (no text measures 0).
bool nb_shrink(const ui::Label &label);

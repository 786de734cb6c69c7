// SPDX-License-Identifier: MIT
// Lets a field whose text changes on every poll step repaint alone.
#pragma once

class QWidget;

namespace deckhand {

// A field with rounded corners lets its parent show through at the corners,
// so Qt repaints the parent (a group box, and the window behind it) under
// the field each time the field changes. This keeps a picture of what lies
// beneath the field, taken from the parent once per size, paints it first in
// the field's own paint event, and marks the field opaque: the field then
// repaints alone and looks exactly as before. The helper lives as long as the
// field.
void paintOwnBackdrop(QWidget* field);

} // namespace deckhand

#pragma once

// Component types of the app's user interface that scenes built by the game's code (and scene
// descriptions) may add by name, with their fields:
//
//   "Image"  a panel of one colour: {"color": [r, g, b, a]} (0 to 1; default opaque white)
//   "Text"   a line of white text centred in its rectangle: {"text": "..."}
//
// Both also take "rect", which places their object as a scene description's "rect" does
// ({"anchorMin": [0, 0], "anchorMax": [1, 1], "anchoredPosition": [0, 0], "sizeDelta": [0, 0],
// "pivot": [0.5, 0.5]}, each part optional), since code has no other way to lay an object out.
// A field of the wrong shape is refused with an error naming it.
namespace AppModules {

// Registers both types. Idempotent. Main thread.
void RegisterInterfaceComponents();

} // namespace AppModules

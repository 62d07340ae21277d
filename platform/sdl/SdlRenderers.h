#pragma once

#include <SDL.h>

namespace orb {

// Whether the system has a graphics device an OpenGL driver could use: a DRM node (Mesa's
// drivers) or NVIDIA's own device. Without one the only OpenGL is a software rasteriser.
bool GraphicsDevicePresent();

// Whether an accelerated renderer draws with a software rasteriser after all (Mesa's llvmpipe,
// softpipe or swrast, as on a machine without a GPU or on an X server without direct rendering).
bool IsSoftwareRasteriser(SDL_Renderer* renderer);

// A renderer for a small window of its own (the start-up dialogs): SDL's software renderer when
// there is no graphics device, so no OpenGL rasteriser and its threads start for a message box;
// an accelerated one otherwise, the software one when that fails. Null when neither works.
SDL_Renderer* CreateSmallWindowRenderer(SDL_Window* window);

}  // namespace orb

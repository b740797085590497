#pragma once
// The animation layer: easing curves, springs, the animation scale (reduced motion) and
// controllers that move on a widget's frame clock.

#include "platform/anim/animation_controller.h"
#include "platform/anim/animation_scale.h"
#include "platform/anim/curve.h"
#include "platform/anim/simulation.h"
#include "platform/anim/spring.h"
#include "platform/anim/ticker.h"
#include "platform/anim/widget_ticker.h"

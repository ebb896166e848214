// Positions of the effect's parameters in the host's params array.
#pragma once

enum RainParam : int {
  PARAM_INPUT = 0,  // the layer the effect is applied to, supplied by the host
  PARAM_AMOUNT = 1,
  PARAM_SPEED = 2,
  PARAM_ANGLE = 3,
  PARAM_ANGLE_VARIATION = 4,
  PARAM_DROP_SIZE = 5,
  PARAM_OPACITY = 6,
  PARAM_SOURCE_DEPTH = 7,
  PARAM_COUNT = 8  // including the input layer
};

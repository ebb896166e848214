# Compiler settings shared by every target of the project.
#
# The renderer's arithmetic is fixed to the bit (single vs double precision, truncation), so no
# build may contract a*b+c into a fused multiply-add or relax IEEE semantics.
add_library(vextrel_flags INTERFACE)
target_compile_options(vextrel_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wcast-align -Wnon-virtual-dtor -Woverloaded-virtual
  -ffp-contract=off -fno-fast-math)
if(VEXTREL_WERROR)
  target_compile_options(vextrel_flags INTERFACE -Werror)
endif()
if(VEXTREL_SANITIZE)
  target_compile_options(vextrel_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vextrel_flags INTERFACE -fsanitize=address,undefined)
endif()
if(VEXTREL_TSAN)
  target_compile_options(vextrel_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vextrel_flags INTERFACE -fsanitize=thread)
endif()
if(EMSCRIPTEN)
  # MainEntry turns exceptions into error codes; emscripten's default build aborts at a throw.
  # Frames of any size need more than the default 16 MiB of memory.
  target_compile_options(vextrel_flags INTERFACE -fexceptions)
  target_link_options(vextrel_flags INTERFACE -fexceptions -sALLOW_MEMORY_GROWTH=1)
endif()

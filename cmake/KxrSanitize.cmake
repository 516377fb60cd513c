# The compile and link flags of a sanitizer build, in one place: the build of
# -DKXR_SANITIZE=..., scripts/sanitize.sh (which sets it), the fuzz build and the
# check that these flags catch what they are meant to (sanitizer_flags) all take
# them from here.
#
# kxr_sanitize_flags(<out-var> <sanitizers>): sanitizers as -fsanitize takes them
# (address,undefined / thread / ...). UndefinedBehaviorSanitizer's group leaves out
# the conversion of a float to an integer it cannot hold under g++ (clang's has
# it): it is named here, and every finding of the group stops the program at once
# instead of being printed and run past.
function(kxr_sanitize_flags out sanitizers)
  string(REPLACE "," ";" list "${sanitizers}")
  set(flags)
  if("undefined" IN_LIST list)
    list(APPEND list float-cast-overflow)
    list(REMOVE_DUPLICATES list)
    list(APPEND flags -fno-sanitize-recover=undefined,float-cast-overflow)
  endif()
  list(JOIN list "," joined)
  set(${out} -fsanitize=${joined} ${flags} PARENT_SCOPE)
endfunction()

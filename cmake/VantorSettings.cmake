# Settings shared by every target of the project: language level, JUCE
# configuration flags and warnings.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Compile definitions every JUCE-based target of the project needs.
set(VANTOR_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Debian's JUCE reads FLAC and Ogg Vorbis through the system libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VANTOR_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)

set(VANTOR_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)

# Sanitizer builds: -DVANTOR_SANITIZERS="address,undefined" (clang or gcc);
# scripts/sanitizers.sh adds fuzzer-no-link for the libFuzzer targets.
set(VANTOR_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize= list for every target")
if(VANTOR_SANITIZERS)
    add_compile_options(-fsanitize=${VANTOR_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VANTOR_SANITIZERS})
    if(VANTOR_SANITIZERS MATCHES "fuzzer-no-link")
        add_compile_options(-fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
    endif()
endif()

# Lets a target use a static library that compiled JUCE's modules (the
# plug-in's shared code, the hosting modules): JUCE's module targets hand their
# sources to every target that links them, so the library links them
# privately, and its consumers take only its include paths and definitions,
# never the module sources themselves.
function(vantor_use_juce_library target library)
    target_link_libraries(${target} PRIVATE ${library})
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
endfunction()

# Lets a test, tool or benchmark use the plug-in's shared code target.
function(vantor_use_shared_code target)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Source)
    vantor_use_juce_library(${target} Vantor)
    target_compile_options(${target} PRIVATE ${VANTOR_WARNING_FLAGS})
endfunction()

# The true-peak detector's up-sampler, for a shared-code target of the
# plug-in and for a tool that times it alone. On x86-64 its AVX kernel is
# compiled apart, for AVX, and chosen at run time; all other code keeps to
# SSE2, which every x86-64 processor has.
function(vantor_add_upsampler target)
    set(upsampler ${PROJECT_SOURCE_DIR}/Source/HalfBandUpsampler.cpp)
    set(avxKernel ${PROJECT_SOURCE_DIR}/Source/HalfBandUpsamplerAvx.cpp)
    target_sources(${target} PRIVATE ${upsampler})
    set_source_files_properties(${upsampler} PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS}")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_sources(${target} PRIVATE ${avxKernel})
        set_source_files_properties(${avxKernel} PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS};-mavx")
        set_source_files_properties(${upsampler} PROPERTIES COMPILE_DEFINITIONS VANTOR_AVX_KERNEL=1)
    endif()
endfunction()

# What a shared-code target of the plug-in (Vantor, VantorMono) links.
function(vantor_link_plugin_code target)
    target_link_libraries(${target}
        PRIVATE
            VantorBinaryData
            juce::juce_audio_utils
            juce::juce_dsp
        PUBLIC
            PkgConfig::VANTOR_CODECS
            juce::juce_recommended_config_flags)
endfunction()

# Corrects an LV2 bundle's metadata after JUCE's manifest helper has written
# it (cmake/FixLv2Metadata.cmake).
function(vantor_fix_lv2_metadata target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DBUNDLE=$<TARGET_FILE_DIR:${target}>
                -P ${PROJECT_SOURCE_DIR}/cmake/FixLv2Metadata.cmake
        VERBATIM)
endfunction()

# Gives a JUCE plug-in target the shared code of another one, compiled once.
# A plug-in target's name, codes, URI, formats and channel layout are
# definitions of its own, and on Linux only its format wrappers read them: in
# JUCE 7.0.5's modules the name only names the application to the
# accessibility layer (Windows and macOS), and the formats only decide on a
# splash screen that JUCE_DISPLAY_SPLASH_SCREEN=0 never shows. The target links
# the other's objects and takes its include paths and module definitions, less
# its plug-in definitions and its generated folder (where JUCE's LV2 client
# would find the other's URI).
function(vantor_share_plugin_code target from)
    target_link_libraries(${target}
        INTERFACE $<LINK_ONLY:${from}>
        PUBLIC juce::juce_recommended_config_flags)
    target_include_directories(${target} PRIVATE
        $<FILTER:$<TARGET_PROPERTY:${from},INCLUDE_DIRECTORIES>,EXCLUDE,/${from}_artefacts/JuceLibraryCode$>)
    target_compile_definitions(${target} PRIVATE
        $<FILTER:$<TARGET_PROPERTY:${from},COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_>)
endfunction()

# JUCE's modules with plug-in hosting (VST3 and LV2) on, compiled once for
# every program that loads plug-in binaries. The plug-in's shared code builds
# them without hosting, so a host never links it. The definitions a console
# program of JUCE's gets (juce_add_console_app) are public here, so that the
# modules and the programs' own sources see the same configuration.
function(vantor_add_hosting_modules target)
    add_library(${target} STATIC)
    # Only programs link it, so it is compiled as their own code was: for an
    # executable. Code for a shared library lets every exported function be
    # interposed, and GCC would stop inlining them into each other (the
    # comparison times juce_dsp's up-sampler).
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_compile_definitions(${target} PUBLIC
        ${VANTOR_JUCE_DEFINITIONS}
        JUCE_STANDALONE_APPLICATION=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_LADSPA=0)
    # juce_dsp for vantor-compare: a program linking it itself would compile
    # the modules it depends on once more.
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_dsp
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::VANTOR_CODECS)
    # Debian's JUCE builds its image formats on the system's libpng and
    # libjpeg; juce_add_console_app links them to its targets.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${target} PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
endfunction()

# A console program that loads plug-in binaries through JUCE's own hosting
# (VST3 and LV2), on the hosting modules.
function(vantor_add_plugin_host target)
    if(NOT TARGET VantorHostingModules)
        vantor_add_hosting_modules(VantorHostingModules)
    endif()
    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE ${ARGN} ${PROJECT_SOURCE_DIR}/tools/host/PluginLoader.cpp)
    vantor_use_juce_library(${target} VantorHostingModules)
    set_source_files_properties(${ARGN} ${PROJECT_SOURCE_DIR}/tools/host/PluginLoader.cpp
        PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS}")
endfunction()

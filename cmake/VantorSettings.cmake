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

# Lets a test, tool or benchmark use the plug-in's shared code target: the
# code is compiled once into that static library, and consumers only take its
# include paths and definitions, never the JUCE module sources themselves.
function(vantor_use_shared_code target)
    target_link_libraries(${target} PRIVATE Vantor)
    target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/Source
        $<TARGET_PROPERTY:Vantor,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Vantor,COMPILE_DEFINITIONS>)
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

# A console program that loads plug-in binaries through JUCE's own hosting
# (VST3 and LV2). It builds the JUCE modules itself, with hosting on, and never
# links the plug-in's shared code, whose modules are built without it.
function(vantor_add_plugin_host target)
    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_sources(${target} PRIVATE ${ARGN} ${PROJECT_SOURCE_DIR}/tools/host/PluginLoader.cpp)
    target_compile_definitions(${target} PRIVATE
        ${VANTOR_JUCE_DEFINITIONS}
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_LADSPA=0)
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags
        PkgConfig::VANTOR_CODECS)
    set_source_files_properties(${ARGN} ${PROJECT_SOURCE_DIR}/tools/host/PluginLoader.cpp
        PROPERTIES COMPILE_OPTIONS "${VANTOR_WARNING_FLAGS}")
endfunction()

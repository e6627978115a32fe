# Corrects the LV2 metadata that JUCE 7.0.5's manifest helper writes, so that
# the bundle passes lv2_validate and hosts read the choices right:
#
#   cmake -DBUNDLE=<path>/Vantor.lv2 -P FixLv2Metadata.cmake
#
# - Scale points of a stepped parameter carry normalised values (0, 0.5, 1),
#   while the parameter's own values are plain (0 to 2 for three choices): a
#   host offering "-0.2 dB" would send 1, which selects "-1.0 dB". Each point
#   gets the plain value of its step.
# - lv2:portProperty belongs to ports; on a parameter it is invalid.
# - The plug-in uses doap:maintainer and doap:release without being declared a
#   doap:Project.
# - The UI lists ui:noUserResize (a feature) as extension data and
#   opts:interface (extension data) as a feature.
# - The preset's program property is not defined anywhere.
#
# Runs after the helper on every build of the LV2 target; running it twice
# changes nothing more.

cmake_minimum_required(VERSION 3.22)

if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "FixLv2Metadata: no bundle at '${BUNDLE}'")
endif()

# Moves the text of the variable named text_var up to and including the
# first marker into before_var; found_var tells whether there was one.
function(cut_after marker text_var before_var found_var)
    string(FIND "${${text_var}}" "${marker}" at)
    if(at EQUAL -1)
        set(${found_var} FALSE PARENT_SCOPE)
        return()
    endif()
    string(LENGTH "${marker}" length)
    math(EXPR end "${at} + ${length}")
    string(SUBSTRING "${${text_var}}" 0 ${end} before)
    string(SUBSTRING "${${text_var}}" ${end} -1 after)
    set(${before_var} "${before}" PARENT_SCOPE)
    set(${text_var} "${after}" PARENT_SCOPE)
    set(${found_var} TRUE PARENT_SCOPE)
endfunction()

# dsp.ttl ---------------------------------------------------------------------
file(READ "${BUNDLE}/dsp.ttl" dsp)

string(REPLACE "\ta lv2:Plugin ;\n" "\ta lv2:Plugin , doap:Project ;\n" dsp "${dsp}")
string(REGEX REPLACE "\tlv2:portProperty lv2:enumeration [^;\n]*;\n" "" dsp "${dsp}")

# Scale points: the k-th point of a parameter whose range starts at the
# integer m gets the value m + k (JUCE writes them in step order).
set(fixed "")
cut_after("\tlv2:minimum " dsp head found)
while(found)
    string(REGEX MATCH "^[^ \t\n;]+" minimum "${dsp}")
    cut_after("\n\n" dsp block found)
    if(NOT found)
        set(block "${dsp}")
        set(dsp "")
    endif()
    if(minimum MATCHES "^-?[0-9]+$")
        set(value ${minimum})
        set(points "")
        cut_after("rdf:value " block before found)
        while(found)
            string(REGEX REPLACE "^[^ \t\n;]+" "${value}" block "${block}")
            string(APPEND points "${before}")
            math(EXPR value "${value} + 1")
            cut_after("rdf:value " block before found)
        endwhile()
        set(block "${points}${block}")
    endif()
    string(APPEND fixed "${head}${block}")
    cut_after("\tlv2:minimum " dsp head found)
endwhile()
file(WRITE "${BUNDLE}/dsp.ttl" "${fixed}${dsp}")

# ui.ttl ----------------------------------------------------------------------
if(EXISTS "${BUNDLE}/ui.ttl")
    file(READ "${BUNDLE}/ui.ttl" ui)
    string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
                   "\t\topts:interface ,\n\t\tui:resize ;" ui "${ui}")
    string(REPLACE "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;" ui "${ui}")
    file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
endif()

# manifest.ttl ----------------------------------------------------------------
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX MATCH "<[^>]*:Program>" program "${manifest}")
if(program AND NOT manifest MATCHES "Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property>")
    string(APPEND manifest "${program}\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
                           "\trdfs:label \"Program\" .\n")
    file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
endif()

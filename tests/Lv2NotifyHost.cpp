// A small LV2 host (lilv) that checks what the built bundle tells a host about
// its parameter values. LV2 hosts that show patch properties learn a value only
// from a patch:Set on the plug-in's notify port, so the plug-in must send one
// for every parameter after instantiation, in answer to patch:Get and after
// every state restore (also one that changes nothing), each with the value it
// holds.
//
//   vantor-lv2-notify BUNDLE.lv2
//
// Prints one line per check; exit status 0 when all pass, 1 when one fails,
// 2 when the bundle cannot be hosted.
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
// The rate given to lilv_plugin_instantiate. Every run processes blockSize frames, which is also
// the length of each audio buffer. atomCapacity is the byte size of each atom port buffer and the
// value offered as the sequenceSize option.
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 256;
constexpr size_t atomCapacity = 65536;

// Gives each URI its 1-based position in uris, so URID 0 is never handed out. Lookup is a linear
// scan over all URIs mapped so far.
struct UridMap
{
    std::vector<std::string> uris;

    // A new URI is appended and gets the new size. A known one gets its old number back. For
    // example, the first URI mapped gets 1 and the second gets 2, and mapping the first again
    // still gives 1.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*>(handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back(uri);
        return (LV2_URID) uris.size();
    }

    // Reverses map by indexing at urid - 1. A urid of 0, or one past the last mapped URI, gives
    // nullptr.
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& uris = static_cast<UridMap*>(handle)->uris;
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }
};

struct Parameter
{
    // If the URI has no ':', rfind gives npos, and npos + 1 wraps to 0, so id is then the whole
    // URI. id appears only in the printed problem texts.
    std::string uri, id; // id: the part of the URI after its last ':'

    // The URID from this host's map. The events the plug-in sends are matched against it, and it
    // keys the expected values.
    LV2_URID urid;
    float defaultValue, minimum, maximum;
};

// Exits with status 2, which means the bundle could not be hosted. A failed check returns 1 from
// main instead.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "vantor-lv2-notify: %s\n", message.c_str());
    std::exit(2);
}

// Reads one number from the parameter's description in the loaded world and frees both the
// predicate node and the value node. A missing property ends the run through fail, so every
// Parameter has all three numbers.
float nodeFloat(LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    LilvNode* p = lilv_new_uri(world, predicate);
    LilvNode* value = lilv_world_get(world, subject, p, nullptr);
    lilv_node_free(p);
    if (value == nullptr)
        fail(std::string("parameter ") + lilv_node_as_uri(subject) + " has no " + predicate);
    const float result = lilv_node_as_float(value);
    lilv_node_free(value);
    return result;
}

// Construction loads the bundle, reads the writable parameters, instantiates, connects every port
// and activates, so run can be called right away. The plug-in is given pointers into these members
// for its whole life.
struct Host
{
    UridMap uridMap;
    // Both features point at the one uridMap, so the plug-in and the host resolve URIDs through
    // the same table.
    LV2_URID_Map map { &uridMap, UridMap::map };
    LV2_URID_Unmap unmap { &uridMap, UridMap::unmap };
    // Each option refers to these by address, so they have to stay members for as long as the
    // instance lives.
    int32_t maxBlock = blockSize;
    int32_t sequenceSize = (int32_t) atomCapacity;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    // Its data is set in the constructor once options is filled. options is never resized
    // afterwards, so that pointer stays valid.
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // LV2 expects the feature list to end with a null pointer.
    const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    // Members are initialised in declaration order and uridMap and map come first, so these
    // mappings already go into the shared table.
    LV2_URID atomFloat = map.map(&uridMap, LV2_ATOM__Float);
    LV2_URID atomUrid = map.map(&uridMap, LV2_ATOM__URID);
    LV2_URID atomObject = map.map(&uridMap, LV2_ATOM__Object);
    LV2_URID atomChunk = map.map(&uridMap, LV2_ATOM__Chunk);
    LV2_URID patchSet = map.map(&uridMap, LV2_PATCH__Set);
    LV2_URID patchGet = map.map(&uridMap, LV2_PATCH__Get);
    LV2_URID patchProperty = map.map(&uridMap, LV2_PATCH__property);
    LV2_URID patchValue = map.map(&uridMap, LV2_PATCH__value);

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Parameter> parameters;

    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // The atom buffers are held as uint64_t so they have the 8-byte alignment that LV2 atoms need.
    // Each buffer holds atomCapacity / 8 words.
    std::vector<uint64_t> atomIn = std::vector<uint64_t>(atomCapacity / 8),
                          atomOut = std::vector<uint64_t>(atomCapacity / 8);
    LV2_Atom_Forge forge {};

    explicit Host(const std::string& bundle)
    {
        const LV2_URID intType = map.map(&uridMap, LV2_ATOM__Int);
        // The entry with all zeros ends the options array.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, map.map(&uridMap, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, map.map(&uridMap, LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), intType, &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        optionsFeature.data = options.data();
        lv2_atom_forge_init(&forge, &map);

        std::string dir = bundle;
        // A bundle's URI has to name a directory, so a trailing '/' is added when it is missing.
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundleUri);
        lilv_node_free(bundleUri);

        const LilvPlugins* all = lilv_world_get_all_plugins(world);
        // Exactly one plug-in is accepted, so plugin can only ever be that one.
        if (lilv_plugins_size(all) != 1)
            fail("expected one plug-in in " + bundle + ", found " + std::to_string(lilv_plugins_size(all)));
        plugin = lilv_plugins_get(all, lilv_plugins_begin(all));

        LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
        LilvNodes* nodes = lilv_plugin_get_value(plugin, writable);
        // Parameters are kept in the order lilv lists them. main moves the first one.
        LILV_FOREACH (nodes, i, nodes)
        {
            const LilvNode* node = lilv_nodes_get(nodes, i);
            const std::string uri = lilv_node_as_uri(node);
            parameters.push_back({ uri, uri.substr(uri.rfind(':') + 1), map.map(&uridMap, uri.c_str()),
                                   nodeFloat(world, node, LV2_CORE__default),
                                   nodeFloat(world, node, LV2_CORE__minimum), nodeFloat(world, node, LV2_CORE__maximum) });
        }
        lilv_nodes_free(nodes);
        lilv_node_free(writable);
        if (parameters.empty())
            fail("the plug-in lists no writable parameters");

        // The feature list is what gives the plug-in map, unmap and the block-size options.
        instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (instance == nullptr)
            fail("cannot instantiate " + std::string(lilv_node_as_uri(lilv_plugin_get_uri(plugin))));
        // Ports are connected before activation, so every buffer is in place by the first run.
        connectPorts();
        lilv_instance_activate(instance);
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            // The instance is deactivated before it is freed, which reverses the activation done
            // in the constructor.
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }

    // Each port index i is given its own slot: an audio port gets audio[i], a control port gets
    // controls[i] set to its default, and an atom port gets atomIn or atomOut depending on
    // direction. Any other port is connected to null. Both vectors are sized by port count and
    // must not be reallocated after this, because the plug-in keeps the pointers.
    void connectPorts()
    {
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> minimum(count), maximum(count), defaults(count);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
        controls.assign(count, 0.0f);
        audio.assign(count, std::vector<float>(blockSize, 0.0f));

        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            void* data = nullptr;
            if (lilv_port_is_a(plugin, port, audioClass))
                data = audio[i].data();
            else if (lilv_port_is_a(plugin, port, controlClass))
            {
                // lilv reports NaN for a port that has no default, and such a port starts at 0.
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                data = &controls[i];
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
                data = lilv_port_is_a(plugin, port, inputClass) ? atomIn.data() : atomOut.data();
            lilv_instance_connect_port(instance, i, data);
        }
        for (LilvNode* node : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free(node);
    }

    // Runs one block with the given messages on the control port and returns
    // the patch:Set values the plug-in sent, by property.
    template <typename Messages>
    std::map<LV2_URID, std::vector<float>> run(Messages&& writeMessages)
    {
        // The forge restarts at the front of atomIn on every call, so a block carries only the
        // messages that this call writes.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), atomCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        // writeSet and writeGet add events to the sequence that is open here, so they are only
        // valid inside this callback.
        writeMessages();
        lv2_atom_forge_pop(&forge, &sequence);

        // The output buffer is marked as an empty Chunk whose size is the free space. This tells
        // the plug-in how much room it has, and the plug-in overwrites it with its own sequence.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
        out->atom.type = atomChunk;
        out->atom.size = (uint32_t) (atomCapacity - sizeof(LV2_Atom));

        lilv_instance_run(instance, blockSize);

        std::map<LV2_URID, std::vector<float>> sent;
        // Only patch:Set objects that have a URID property and a Float value are collected.
        // Repeated sets of one property are kept in order, so expectAll can count them.
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            if (event->body.type != atomObject)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != patchSet)
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
            if (property != nullptr && property->type == atomUrid && value != nullptr && value->type == atomFloat)
                sent[reinterpret_cast<const LV2_Atom_URID*>(property)->body].push_back(
                    reinterpret_cast<const LV2_Atom_Float*>(value)->body);
        }
        return sent;
    }

    void writeSet(const Parameter& p, float value)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&forge, 0);
        // The object has no subject, so the message applies to the plug-in itself.
        lv2_atom_forge_object(&forge, &frame, 0, patchSet);
        lv2_atom_forge_key(&forge, patchProperty);
        lv2_atom_forge_urid(&forge, p.urid);
        lv2_atom_forge_key(&forge, patchValue);
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &frame);
    }

    void writeGet()
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&forge, 0);
        // A patch:Get with no property asks for every parameter.
        lv2_atom_forge_object(&forge, &frame, 0, patchGet);
        lv2_atom_forge_pop(&forge, &frame);
    }
};

// Reports no port values, so the saved state holds only what the plug-in's own state interface
// stores.
const void* noPortValue(const char*, void*, uint32_t* size, uint32_t* type)
{
    *size = 0;
    *type = 0;
    return nullptr;
}

// Port values found in the state are dropped, so a restore acts only through the plug-in's state
// interface.
void ignorePortValue(const char*, void*, const void*, uint32_t, uint32_t) {}

// main turns any nonzero count into exit status 1.
int failures = 0;

// Every parameter announced exactly once in the block, with the expected value.
void expectAll(const Host& host, const char* when, const std::map<LV2_URID, std::vector<float>>& sent,
               const std::map<LV2_URID, float>& expected)
{
    std::string problems;
    for (const auto& p : host.parameters)
    {
        const auto it = sent.find(p.urid);
        // expected must hold every parameter, otherwise at throws. main builds it from all of
        // them.
        const float want = expected.at(p.urid);
        if (it == sent.end())
            problems += " " + p.id + " missing;";
        else if (it->second.size() != 1)
            problems += " " + p.id + " sent " + std::to_string(it->second.size()) + " times;";
        else if (std::abs(it->second[0] - want) > 1e-4f * std::max(1.0f, std::abs(want)))
            problems += " " + p.id + " sent as " + std::to_string(it->second[0]) + ", holds " + std::to_string(want) + ";";
    }
    // More keys than parameters can only come from properties that are not listed.
    if (sent.size() > host.parameters.size())
        problems += " unknown properties sent;";
    failures += problems.empty() ? 0 : 1;
    std::printf("%s: %s: patch:Set for %zu of %zu parameters%s\n", problems.empty() ? "ok" : "FAIL", when,
                sent.size(), host.parameters.size(), problems.c_str());
}

// Any patch:Set at all fails this check.
void expectNone(const char* when, const std::map<LV2_URID, std::vector<float>>& sent)
{
    failures += sent.empty() ? 0 : 1;
    std::printf("%s: %s: %zu patch:Set\n", sent.empty() ? "ok" : "FAIL", when, sent.size());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: vantor-lv2-notify BUNDLE.lv2\n");
        return 2;
    }
    Host host(argv[1]);
    const auto nothing = [] {};

    std::map<LV2_URID, float> defaults;
    for (const auto& p : host.parameters)
        defaults[p.urid] = p.defaultValue;

    // The second block must stay silent, so announcements have to come only on these triggers and
    // not on every block.
    expectAll(host, "after instantiation", host.run(nothing), defaults);
    expectNone("a block with nothing new", host.run(nothing));

    // The host moves the first parameter to its maximum (not echoed), then asks.
    const Parameter& moved = host.parameters.front();
    // The reply to this block is discarded. Only the later patch:Get has to report the new
    // maximum.
    host.run([&] { host.writeSet(moved, moved.maximum); });
    auto held = defaults;
    held[moved.urid] = moved.maximum;
    expectAll(host, "on patch:Get", host.run([&] { host.writeGet(); }), held);

    // The state is captured while moved is at its maximum.
    LilvState* saved = lilv_state_new_from_instance(host.plugin, host.instance, &host.map, nullptr, nullptr,
                                                    nullptr, nullptr, noPortValue, nullptr, 0, host.features);
    if (saved == nullptr)
        fail("the plug-in saved no state");
    // Moving moved to its minimum gives the restore something to change. The announcement must
    // then carry the saved maximum.
    host.run([&] { host.writeSet(moved, moved.minimum); });

    lilv_state_restore(saved, host.instance, ignorePortValue, nullptr, 0, host.features);
    expectAll(host, "after a state restore", host.run(nothing), held);
    // Restoring the same state again changes nothing, but it must still announce every value.
    lilv_state_restore(saved, host.instance, ignorePortValue, nullptr, 0, host.features);
    expectAll(host, "after restoring the state it holds", host.run(nothing), held);
    lilv_state_free(saved);

    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}

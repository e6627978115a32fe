-- The steps of the Ardour test that need Ardour's Lua interface, each run
-- by tests/ardour/run.sh in its own ardour7-lua process:
--
--   ardour7-lua session.lua create DIR NAME CLIP_SAMPLES
--   ardour7-lua session.lua insert DIR NAME LV2|VST3
--   ardour7-lua session.lua reload DIR NAME LV2|VST3
--
-- A failed check ends the process with status 1 and a line "error: ...";
-- "measured: ..." lines report what Ardour shows, "render: ..." lines the
-- vantor-render arguments for the same settings; "step done" ends a step
-- that passed.

local step, dir, name, format = arg[1], arg[2], arg[3], arg[4]
local sample_rate = 48000
local lookahead_latency = 48 -- round(0.001 x 48000)

-- The settings the test inserts the plug-in with: plain values (what the LV2
-- patch properties take), normalised ones (what Ardour's VST3 controls take;
-- every range here is linear) and the text vantor-render takes.
local settings = {
	{ id = "LOW_LEVEL_THRESHOLD", name = "Low Level Threshold", plain = -30, normalised = 0.5, text = "-30 dB" },
	{ id = "LIMITER_CEILING", name = "Limiter Ceiling", plain = 2, normalised = 1, text = "-0.2 dB" },
	{ id = "LIMITER_RELEASE", name = "Limiter Release", plain = 100, normalised = 90 / 290, text = "100 ms" },
	{ id = "LIMITER_MODE", name = "Limiter Mode", plain = 1, normalised = 1, text = "Soft Clip" },
}
-- Left at its default on the control and automated to 6 dB over the whole
-- session: the export matches vantor-render at 6 dB only if the automation
-- reached the audio.
local automated = { id = "LIMITER_INPUT_GAIN", name = "Limiter Input Gain", plain = 6, normalised = 6 / 18,
	text = "6 dB" }
-- Switched off and on again; "Off" is the second of two choices either way.
local lookahead = { id = "LIMITER_LOOKAHEAD", name = "Limiter Lookahead" }

local function fail(message)
	print("error: " .. message)
	os.exit(1)
end

-- The session sets the rate; changing the running back end's settings here
-- would leave the new track unconnected.
local function start_engine()
	if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no \"None (Dummy)\" audio back end") end
end

-- Lets the engine run some cycles, so that the plug-in has processed what
-- was just set and Ardour has taken up a new latency.
local function settle()
	ARDOUR.LuaAPI.usleep(300000)
end

-- What importing a stereo file leaves in a session: two mono files in
-- interchange/NAME/audiofiles (the driver puts them there), a source for
-- each, a whole-file region and its copy in the track's playlist; and a
-- session range over the clip. Positions are written in samples, which
-- Ardour 7 still reads.
local function add_clip(file, samples)
	local f = assert(io.open(file, "r"))
	local text = f:read("a")
	f:close()
	local counter = tonumber(text:match('id%-counter="(%d+)"'))
	local ids = { counter + 1, counter + 2, counter + 3, counter + 4, counter + 5 }
	text = text:gsub('id%-counter="%d+"', 'id-counter="' .. (counter + 10) .. '"', 1)

	-- No fades, so that the region plays the file as it is.
	local function region(id)
		return string.format('<Region name="clip" id="%d" type="audio" start="0" length="%d" position="0" '
			.. 'sync-position="0" ancestral-start="0" ancestral-length="0" stretch="1" shift="1" '
			.. 'muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="1" import="1" '
			.. 'external="0" hidden="0" position-locked="0" layering-index="0" envelope-active="0" '
			.. 'default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" '
			.. 'scale-amplitude="1" first-edit="nothing" channels="2" source-0="%d" source-1="%d" '
			.. 'master-source-0="%d" master-source-1="%d"/>', id, samples, ids[1], ids[2], ids[1], ids[2])
	end
	local sources = string.format('<Sources>\n    <Source name="clip%%L.wav" type="audio" id="%d" channel="0" '
		.. 'gain="1"/>\n    <Source name="clip%%R.wav" type="audio" id="%d" channel="0" gain="1"/>\n  </Sources>',
		ids[1], ids[2])
	local session_range = string.format('<Locations>\n    <Location id="%d" name="session" start="0" end="%d" '
		.. 'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>', ids[5], samples)
	local replacements = {
		{ "<Sources/>", function() return sources end },
		{ "<Regions/>", function() return "<Regions>\n    " .. region(ids[3]) .. "\n  </Regions>" end },
		{ '(<Playlist [^>]*name="Clip"[^>]*)/>',
			function(head) return head .. ">\n      " .. region(ids[4]) .. "\n    </Playlist>" end },
		{ "<Locations/>", function() return session_range end },
	}
	for _, r in ipairs(replacements) do
		local n
		text, n = text:gsub(r[1], r[2], 1)
		if n ~= 1 then fail("the new session has no " .. r[1]) end
	end
	f = assert(io.open(file, "w"))
	f:write(text)
	f:close()
end

local function plugin_type()
	if format == "VST3" then return ARDOUR.PluginType.VST3 end
	if format == "LV2" then return ARDOUR.PluginType.LV2 end
	fail("format must be LV2 or VST3, not " .. tostring(format))
end

local function vantor_insert(route)
	local proc = route:nth_plugin(0)
	if proc:isnil() then fail("the track holds no plug-in") end
	return proc
end

-- The insert's control for a parameter: LV2 patch properties are named
-- after their URI, VST3 parameters after their display name.
local function control(proc, parameter)
	local automatable = proc:to_automatable()
	for p in automatable:all_automatable_params():iter() do
		local c = automatable:automation_control(p, false)
		local n = c:name()
		if n == parameter.name or n:sub(- #parameter.id - 1) == ":" .. parameter.id then return c end
	end
	fail("no control for " .. parameter.id)
end

-- A setting's value as the format's control takes it.
local function value(setting)
	if format == "VST3" then return setting.normalised end
	return setting.plain
end

local function expect_latency(proc, expected, when)
	local latency = proc:signal_latency()
	print(string.format("measured: %s insert latency %d samples %s", format, latency, when))
	if latency ~= expected then
		fail(string.format("latency %d samples %s, expected %d", latency, when, expected))
	end
end

-- What Ardour's controls show for the settings. After a reload the VST3's
-- must show the values the plug-in restored; Ardour 7 shows LV2 patch
-- properties only as it last set them itself, so for the LV2 this is
-- reported, not required.
local function report_controls(proc, when, check)
	for _, s in ipairs(settings) do
		local shown, expected = control(proc, s):get_value(), value(s)
		print(string.format("measured: %s control %s shows %g %s (setting %g)", format, s.id, shown, when, expected))
		if check and format == "VST3" and math.abs(shown - expected) > 1e-4 then
			fail(string.format("Ardour's control %s shows %g %s, expected %g", s.id, shown, when, expected))
		end
	end
end

local function insert()
	local id = format == "LV2" and "https://vantor.audio/plugins/vantor" or "Vantor"
	if ARDOUR.LuaAPI.new_plugin_info(id, plugin_type()):isnil() then
		fail("Ardour does not list Vantor as " .. format)
	end
	local proc = ARDOUR.LuaAPI.new_plugin(Session, id, plugin_type(), "")
	if proc:isnil() then fail("Ardour cannot instantiate Vantor as " .. format) end
	local route = Session:route_by_name("Clip")
	if route:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot insert Vantor on the track") end
	print("measured: " .. format .. " listed, instantiated and inserted")

	settle()
	report_controls(proc, "after insertion", false)
	for _, s in ipairs(settings) do
		control(proc, s):set_value(value(s), PBD.GroupControlDisposition.NoGroup)
	end
	local c = control(proc, automated)
	local list = c:alist()
	list:add(Temporal.timepos_t(0), value(automated), false, false)
	list:add(Temporal.timepos_t(Session:current_end_sample()), value(automated), false, false)
	c:set_automation_state(ARDOUR.AutoState.Play)
	for _, p in ipairs(settings) do print("render: " .. p.name .. "=" .. p.text) end
	print("render: " .. automated.name .. "=" .. automated.text)
	settle()
	expect_latency(proc, lookahead_latency, "after insertion")

	local switch = control(proc, lookahead)
	switch:set_value(1, PBD.GroupControlDisposition.NoGroup)
	settle()
	expect_latency(proc, 0, "with the lookahead off")
	switch:set_value(0, PBD.GroupControlDisposition.NoGroup)
	settle()
	expect_latency(proc, lookahead_latency, "with the lookahead on again")
	Session:save_state("", false, false, false, false, false)
end

-- After a reload: Ardour's controls, the latency, and a save.
local function reload()
	local proc = vantor_insert(Session:route_by_name("Clip"))
	settle()
	report_controls(proc, "after the reload", true)
	expect_latency(proc, lookahead_latency, "after the reload")
	Session:save_state("", false, false, false, false, false)
end

start_engine()
if step == "create" then
	if not create_session(dir, name, sample_rate) then fail("cannot create a session in " .. dir) end
	local tracks = Session:new_audio_track(2, 2, nil, 1, "Clip", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	if tracks:size() ~= 1 then fail("cannot add a stereo track") end
	-- Ardour connects a new track to the master bus from another thread.
	settle()
	local output, master = tracks:front():output(), Session:master_out():input()
	for c = 0, 1 do
		if not output:audio(c):connected_to(master:audio(c):name()) then
			fail("the new track is not connected to the master bus")
		end
	end
	output, master = nil, nil
	tracks = nil
	Session:save_state("", false, false, false, false, false)
	close_session()
	add_clip(dir .. "/" .. name .. ".ardour", tonumber(arg[4]))
else
	if not load_session(dir, name) then fail("cannot load the session in " .. dir) end
	if step == "insert" then
		insert()
	elseif step == "reload" then
		reload()
	else
		fail("unknown step " .. tostring(step))
	end
	-- No reference to a session object may outlive the session.
	collectgarbage()
	close_session()
end
print("step done")

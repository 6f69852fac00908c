// What the end-to-end tests ask of GNOME Shell through org.gnome.Shell.Eval, as
// global.kodqrTest.NAME(...): unsafe mode opens Eval and the Screenshot interface to them, which
// GNOME 43 has no command-line flag for. Joined to the header of its GNOME version by
// e2e/compositors.py; Clutter, Gio, GLib, St and Main come from there.

let keyboard = null;

function keyval(name) {
    const value = Clutter[`KEY_${name}`];
    if (value === undefined)
        throw new Error(`no key named ${name}`);
    return value;
}

function press(name, state) {
    keyboard.notify_keyval(GLib.get_monotonic_time(), keyval(name), state);
}

function findWindow(title) {
    return global.display.list_all_windows().find(w => w.get_title() === title) ?? null;
}

function rect(r) {
    return [r.x, r.y, r.width, r.height];
}

function enableHelpers() {
    global.context.unsafe_mode = true;
    keyboard = Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    global.kodqrTest = {
        // Each argument a key ("Tab") or a chord ("Control_L+v"), pressed and released in turn.
        keys(...chords) {
            for (const chord of chords) {
                const names = chord.split('+');
                names.forEach(n => press(n, Clutter.KeyState.PRESSED));
                names.reverse().forEach(n => press(n, Clutter.KeyState.RELEASED));
            }
            return true;
        },
        // The clipboard holds TEXT, as after a copy in another program.
        copy(text) {
            St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
            return true;
        },
        // The window of TITLE as mutter has it, in the stage's pixels: its frame (the title bar Qt
        // draws included), its monitor's geometry and work area, and whether it has the focus.
        window(title) {
            const w = findWindow(title);
            if (!w)
                return null;
            const monitor = w.get_monitor();
            return {
                frame: rect(w.get_frame_rect()),
                monitor: rect(global.display.get_monitor_geometry(monitor)),
                workArea: rect(w.get_work_area_for_monitor(monitor)),
                scale: global.display.get_monitor_scale(monitor),
                focused: w.has_focus(),
            };
        },
        // The window's monitor at FACTOR, as Settings sets it, later: mutter answers its own
        // DisplayConfig on the bus. A test waits for the scale that window() reports.
        scale(factor) {
            const call = (method, parameters) => new Promise((resolve, reject) =>
                Gio.DBus.session.call('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
                    'org.gnome.Mutter.DisplayConfig', method, parameters, null, Gio.DBusCallFlags.NONE, -1, null,
                    (bus, result) => {
                        try {
                            resolve(bus.call_finish(result));
                        } catch (e) {
                            reject(e);
                        }
                    }));
            call('GetCurrentState', null).then(state => {
                const [serial, monitors, logical] = state.deep_unpack();
                const [x, y, , transform, primary, owned] = logical[0];
                const connector = owned[0][0];
                const modes = monitors.find(m => m[0][0] === connector)[1];
                const mode = modes.find(m => m[6]['is-current']?.deep_unpack());
                return call('ApplyMonitorsConfig', new GLib.Variant('(uua(iiduba(ssa{sv}))a{sv})',
                    [serial, 1, [[x, y, factor, transform, primary, [[connector, mode[0], {}]]]], {}]));
            }).catch(e => logError(e, 'kodqr test: scale'));
            return true;
        },
        close(title) {
            findWindow(title)?.delete(global.get_current_time());
            return true;
        },
        // Hides the overview, which the shell shows once it has started; whether it is still up.
        overview() {
            if (!Main.layoutManager._startingUp)
                Main.overview.hide();
            return Main.layoutManager._startingUp || Main.overview.visible;
        },
    };
}

function disableHelpers() {
    delete global.kodqrTest;
    keyboard?.run_dispose();
    keyboard = null;
    global.context.unsafe_mode = false;
}

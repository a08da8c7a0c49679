/*
 * Turns a failed open of a device into a heading, a cause and three steps. The error number is
 * sorted first: device gone, then other failures, then refused permission, which splits by whether
 * the program is root and whether the owning group can be joined. owningGroupOf and programName
 * supply the group and command that the advice quotes.
 */
#include "app/DeviceAccessAdvice.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Bundle.h"

namespace {

// A group that ordinary users are meant to join; root's group is not one.
bool joinableGroup(const std::string& group) {
    return !group.empty() && group != "root";
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quotedForShell(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

DeviceAccessAdvice deviceAccessAdvice(const std::string& path, int error, const std::string& owningGroup,
                                      bool runsAsRoot, const std::string& program) {
    DeviceAccessAdvice a;
    const std::string reason = std::strerror(error);
    a.heading = "Vemlo Recovery Software cannot read " + path + " (" + reason + ").";
    const std::string command = quotedForShell(program);
    if (error == ENOENT || error == ENXIO || error == ENODEV) {
        a.midHeading = "The device is no longer there: it was removed or renamed after the list was made.";
        a.step1 = "Check that the drive is attached and switched on.";
        a.step2 = "Press \"Refresh\" to build the list of drives again.";
        a.step3 = "Choose the drive again and press \"Next\".";
        return a;
    }
    // Only refused permission goes on from here; rights would not help with an error such as EIO
    // or EBUSY.
    if (error != EACCES && error != EPERM) {
        a.midHeading = "The device did not open for reading. It may be busy or failing.";
        a.step1 = "Close programs that use the drive exclusively\n(partition editors, disk checks).";
        a.step2 = "Press \"Refresh\" to build the list of drives again.";
        a.step3 = "If the error stays, the drive may be failing:\nrecover from it as soon as you can.";
        return a;
    }
    // Root already passes the ordinary owner and group checks, so neither sudo nor a group would
    // change the answer.
    if (runsAsRoot) {
        a.midHeading = "The program already runs with administrator rights, so a security policy of the system "
                       "(container device rules, SELinux or AppArmor) refuses the device.";
        a.step1 = "Allow the program to read " + path + "\nin that policy.";
        a.step2 = "Start Vemlo Recovery Software again.";
        a.step3 = "Choose the drive and press \"Next\".";
        return a;
    }
    a.midHeading = "Reading a whole drive needs read access to its device. Follow the steps listed below to get it.";
    if (joinableGroup(owningGroup)) {
        a.step1 = "Add your user to the group \"" + owningGroup + "\" that owns the device:\nsudo usermod -aG " +
                  owningGroup + " \"$USER\"";
        // A process gets its groups at login, so sessions already running don't see the new one.
        a.step2 = "Log out and log in again, so that the new group\ntakes effect.";
        a.step3 = "Start Vemlo Recovery Software again, or run it with\nadministrator rights right away: sudo " +
                  command;
    } else {
        a.step1 = "Quit Vemlo Recovery Software.";
        a.step2 = "Start it with administrator rights, for example:\nsudo " + command + "\nor: pkexec " + command;
        a.step3 = "Choose the drive again and press \"Next\".";
    }
    return a;
}

std::string owningGroupOf(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so for a link this is the group of the device it points to. An
    // empty result leads to the sudo and pkexec steps.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    const struct group* g = ::getgrgid(st.st_gid);
    // Copied at once, as a later getgrgid call may overwrite the entry.
    return g && g->gr_name ? std::string(g->gr_name) : std::string();
}

std::string programName() {
    return bundle::executablePath().string();
}

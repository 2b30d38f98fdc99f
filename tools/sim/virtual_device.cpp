// tools/sim/virtual_device.cpp - the virtual machine: clock, nodes, failure injection and the
// driver side of every command. No platform seam here (see virtual_platform.cpp).
#include <cerrno>
#include <cstring>

#include "service/driver.h"
#include "tools/sim/virtual_platform.h"

namespace vplat {

namespace {

// Holds one virtual machine in file-wide state: a microsecond clock, two nodes with their
// descriptors, and a slot per command with its pending failures. command() ties these together: it
// checks the slot, spends an injected failure if one is due, asks the current drivers, copies the
// answer into the caller's buffer and tells the observer. Commands themselves never move the
// clock; sleeping, advancing and setting it do. reset replaces the machine and the built-in
// drivers, so attachments and settings have to follow it.
constexpr uint64_t kUsPerSecond = 1000000u;
// Has to equal the number of rows in Machine::slots. A larger count would add zero-filled rows,
// which slot_for would match for code 0.
constexpr int kCommandCount = 8;

// command() copies kTextSize bytes whatever the text's length, so a larger size here would write
// past the service's buffer.
static_assert(kTextSize == kDriverTextSize, "the drivers fill the service's text buffer");

// The commands each node serves, with their pending failures.
struct CommandSlot {
    uint32_t code;
    Node node;
    int32_t failures;  // 0 none, kFailAlways, else calls left
};

// The initialisers are the state that reset restores by assigning Machine{}, so a new field needs
// one as well.
struct Machine {
    uint64_t clock_us = kDefaultStartUs;
    // Indexed by the node's number, gsensor 0 and msensor 1, as is descriptors. kNone has to be
    // filtered out before indexing.
    bool present[2] = {true, true};
    CommandSlot slots[kCommandCount] = {
        {MSENSOR_LAYOUT_QUERY, Node::kMsensor, 0},
        {MSENSOR_IOCTL_READ_CHIPINFO, Node::kMsensor, 0},
        {ECOMPASS_IOC_GET_OPEN_STATUS, Node::kMsensor, 0},
        {ECOMPASS_IOC_GET_DELAY, Node::kMsensor, 0},
        {MSENSOR_IOCTL_READ_SENSORDATA, Node::kMsensor, 0},
        {GSENSOR_IOCTL_READ_SENSORDATA, Node::kGsensor, 0},
        {MSENSOR_REGISTER_READ, Node::kMsensor, 0},
        {MSENSOR_IOCTL_SET_POSTURE, Node::kMsensor, 0},
    };
    int descriptors[2] = {-1, -1};  // per node, -1 while unbound
    Drivers* drivers = nullptr;  // nullptr: the built-in FixedDrivers
    Observer* observer = nullptr;
    Stats stats;
    int32_t write_failures = 0;  // 0 none, kFailAlways, else calls left
    int write_error = 0;
    Files* files = nullptr;  // nullptr: the host's
};

Machine machine;
FixedDrivers builtin;
// Stands in while no observer is attached, so that callers need no null test.
Observer silent;

CommandSlot* slot_for(uint32_t code) {
    for (CommandSlot& s : machine.slots) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

Observer& observer() { return machine.observer != nullptr ? *machine.observer : silent; }

// errno is set before the observer is told, so an on_command that changes errno changes what the
// caller reads.
int failed(Node node, uint32_t code, int error) {
    errno = error;
    observer().on_command(machine.clock_us, node, code, -1);
    return -1;
}

void copy_text(char (&dst)[kTextSize], const char (&src)[kTextSize]) {
    std::memcpy(dst, src, kTextSize);
    // A source that fills all 128 bytes is cut to 127 characters.
    dst[kTextSize - 1] = '\0';
}

// The clock stops at its last value instead of wrapping to 0: a run whose end lies beyond it
// (saturated there) then ends, where a wrapped clock would start the run over for 2^64 us.
uint64_t later(uint64_t t_us, uint64_t us) {
    // Compares with the room left, as the sum itself could wrap. With t_us 5 below the maximum, us
    // = 5 reaches it exactly and us = 10 stops there.
    return us > UINT64_MAX - t_us ? UINT64_MAX : t_us + us;
}

}  // namespace

Node node_for_path(const char* path) {
    if (path == nullptr) return Node::kNone;
    if (std::strcmp(path, kGsensorPath) == 0) return Node::kGsensor;
    if (std::strcmp(path, kMsensorPath) == 0) return Node::kMsensor;
    return Node::kNone;
}

const char* node_name(Node node) {
    switch (node) {
        case Node::kGsensor: return "gsensor";
        case Node::kMsensor: return "msensor";
        case Node::kNone: break;
    }
    return "none";
}

Node node_for_command(uint32_t code) {
    const CommandSlot* s = slot_for(code);
    return s != nullptr ? s->node : Node::kNone;
}

// Accepts 127 characters and refuses 128, leaving the old answer as it was.
bool FixedDrivers::set_text(char (&answer)[kTextSize], const char* text) {
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kTextSize - 1)) return false;
    // The whole buffer is handed out later, so the tail of a longer earlier text has to be
    // cleared.
    std::memset(answer, 0, kTextSize);
    std::memcpy(answer, text, n);
    return true;
}

// The fixed drivers ignore the time passed to them: an answer holds until somebody changes the
// field.
int32_t FixedDrivers::layout(uint64_t) { return layout_answer; }
void FixedDrivers::chip_text(uint64_t, char (&text)[kTextSize]) { copy_text(text, chip); }
void FixedDrivers::mag_text(uint64_t, char (&text)[kTextSize]) { copy_text(text, mag); }
void FixedDrivers::accel_text(uint64_t, char (&text)[kTextSize]) { copy_text(text, accel); }
int32_t FixedDrivers::register_value(uint64_t, int32_t address) {
    // The range test keeps a negative or too large address from indexing outside the table.
    return (address >= 0 && address < kRegisters) ? registers[address] : 0;
}
int32_t FixedDrivers::open_status(uint64_t) { return open_answer; }
int32_t FixedDrivers::delay_ms(uint64_t) { return delay_answer; }

bool Drivers::refuse(uint64_t, uint32_t) { return false; }

void Observer::on_log(uint64_t, int, const char*) {}
void Observer::on_posture(uint64_t, const PostureRecord&) {}
void Observer::on_open(uint64_t, Node, int, int) {}
void Observer::on_command(uint64_t, Node, uint32_t, int) {}

void reset(uint64_t start_us) {
    // Also drops the attached drivers, observer and files, the descriptors and the pending
    // failures.
    machine = Machine{};
    machine.clock_us = start_us;
    // Assigned in place, so references from builtin_drivers() stay valid but see default answers
    // again.
    builtin = FixedDrivers{};
}

// Stores plain pointers without taking ownership: both objects have to live until they are
// replaced or the machine is reset.
void attach(Drivers* drivers, Observer* observer) {
    machine.drivers = drivers;
    machine.observer = observer;
}

Drivers& drivers() { return machine.drivers != nullptr ? *machine.drivers : builtin; }
FixedDrivers& builtin_drivers() { return builtin; }

uint64_t now_us() { return machine.clock_us; }
// Unlike advance, this can also move the clock backwards.
void set_clock(uint64_t t_us) { machine.clock_us = t_us; }
void advance(uint64_t us) { machine.clock_us = later(machine.clock_us, us); }

// Counts the reading in the statistics, which now_us does not.
uint64_t read_clock() {
    machine.stats.clock_reads += 1;
    return machine.clock_us;
}

void sleep_for(uint64_t us) {
    machine.stats.sleeps += 1;
    machine.stats.slept_us += us;
    machine.clock_us = later(machine.clock_us, us);
}

void to_timeval(uint64_t t_us, struct timeval& tv) {
    // 1500000 us becomes 1 s and 500000 us.
    tv.tv_sec = static_cast<time_t>(t_us / kUsPerSecond);
    tv.tv_usec = static_cast<suseconds_t>(t_us % kUsPerSecond);
}

void set_present(Node node, bool present) {
    if (node == Node::kNone) return;
    machine.present[static_cast<int>(node)] = present;
}

bool present(Node node) {
    return node != Node::kNone && machine.present[static_cast<int>(node)];
}

void fail(uint32_t code, int32_t count) {
    CommandSlot* s = slot_for(code);
    // The count replaces what was pending: 2 and then 3 leaves 3 failures, not 5. A code without a
    // slot is ignored.
    if (s != nullptr) s->failures = count;
}

void succeed(uint32_t code) { fail(code, 0); }

int32_t pending_failures(uint32_t code) {
    const CommandSlot* s = slot_for(code);
    return s != nullptr ? s->failures : 0;
}

// Returns 0 for success, not a descriptor; the node is tied to one separately through
// bind_descriptor. Nothing is reported here either, which is report_open's part.
int open_node(Node node, int) {
    if (!present(node)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

void report_open(Node node, int flags, int result) {
    observer().on_open(machine.clock_us, node, flags, result);
}

void bind_descriptor(Node node, int fd) {
    if (node == Node::kNone) return;
    machine.descriptors[static_cast<int>(node)] = fd;
}

Node node_of_descriptor(int fd) {
    // Unbound nodes hold -1, so without this test a descriptor of -1 would be taken for the
    // gsensor.
    if (fd < 0) return Node::kNone;
    if (machine.descriptors[0] == fd) return Node::kGsensor;
    if (machine.descriptors[1] == fd) return Node::kMsensor;
    return Node::kNone;
}

void unbind_descriptor(int fd) {
    const Node node = node_of_descriptor(fd);
    if (node != Node::kNone) machine.descriptors[static_cast<int>(node)] = -1;
}

void report_log(int priority, const char* message) {
    observer().on_log(machine.clock_us, priority, message);
}

int command(Node node, uint32_t code, void* arg) {
    machine.stats.commands += 1;
    CommandSlot* s = slot_for(code);
    // Tested before the failure count, so a call to the wrong node or without a buffer uses up no
    // pending failure. An unknown command gives ENOTTY even when arg is null as well.
    if (s == nullptr || s->node != node || arg == nullptr) {
        machine.stats.refused += 1;
        return failed(node, code, s == nullptr || s->node != node ? ENOTTY : EFAULT);
    }
    if (s->failures != 0) {
        // Only positive counts run down: with 2 pending, two calls fail with EIO and the third is
        // answered. A negative count stays for good.
        if (s->failures > 0) s->failures -= 1;
        machine.stats.injected += 1;
        return failed(node, code, EIO);
    }

    // Read once, so that drivers and observer get the same time for one command.
    const uint64_t t = machine.clock_us;
    Drivers& d = drivers();
    // Asked only after the injected failures, so a driver never sees a call that failed that way.
    // A refusal here is not counted as injected.
    if (d.refuse(t, code)) return failed(node, code, EIO);
    int32_t value = 0;
    switch (code) {
        case MSENSOR_LAYOUT_QUERY: value = d.layout(t); break;
        case ECOMPASS_IOC_GET_OPEN_STATUS: value = d.open_status(t); break;
        case ECOMPASS_IOC_GET_DELAY: value = d.delay_ms(t); break;
        case MSENSOR_REGISTER_READ: {
            int32_t address = 0;
            // arg carries the address in and the value out, so the address has to be read before
            // the final copy overwrites it.
            std::memcpy(&address, arg, sizeof address);
            value = d.register_value(t, address);
            break;
        }
        case MSENSOR_IOCTL_READ_CHIPINFO:
        case MSENSOR_IOCTL_READ_SENSORDATA:
        case GSENSOR_IOCTL_READ_SENSORDATA: {
            // Zeroed first, so that a driver writing a short text leaves zeros behind it rather
            // than leftover stack bytes.
            char text[kTextSize] = {};
            if (code == MSENSOR_IOCTL_READ_CHIPINFO) d.chip_text(t, text);
            if (code == MSENSOR_IOCTL_READ_SENSORDATA) d.mag_text(t, text);
            if (code == GSENSOR_IOCTL_READ_SENSORDATA) d.accel_text(t, text);
            text[kTextSize - 1] = '\0';
            // A driver copies its whole buffer: all 128 bytes are written.
            std::memcpy(arg, text, kTextSize);
            observer().on_command(t, node, code, 0);
            return 0;
        }
        case MSENSOR_IOCTL_SET_POSTURE: {
            PostureRecord record;
            std::memcpy(&record, arg, sizeof record);
            // Counts accepted records only, since failed and refused calls have returned by now.
            // The observer hears of the command first, then of the record.
            machine.stats.postures += 1;
            observer().on_command(t, node, code, 0);
            observer().on_posture(t, record);
            return 0;
        }
        // Each code in the slots has a case above. A new slot without one would end up here and
        // answer 0.
        default: break;
    }
    std::memcpy(arg, &value, sizeof value);
    observer().on_command(t, node, code, 0);
    return 0;
}

// Counts as a command and as refused, like a rejection in command(), but leaves the pending
// failures alone.
int refuse_command(uint32_t code) {
    machine.stats.commands += 1;
    machine.stats.refused += 1;
    return failed(Node::kNone, code, EBADF);
}

// A reference to the live counters: they go on changing, and a reset zeroes them.
const Stats& stats() { return machine.stats; }

void use_files(Files* files) { machine.files = files; }
Files* installed_files() { return machine.files; }

void fail_writes(int32_t count, int error) {
    machine.write_failures = count;
    machine.write_error = error;
}

// Counts each attempt, failing or not. After fail_writes(2, ENOSPC) two calls return true with
// ENOSPC and the third returns false, leaving error untouched.
bool take_write_failure(int& error) {
    machine.stats.file_writes += 1;
    if (machine.write_failures == 0) return false;
    if (machine.write_failures > 0) machine.write_failures -= 1;
    error = machine.write_error;
    return true;
}

}  // namespace vplat

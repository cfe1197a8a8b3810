// cloudwend-cli info: the identification the viewer's start-up does, as text or JSON.
#include <cstdio>

#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "startup/device_probe.h"
#include "lidar_models.h"

namespace cli {

namespace {
constexpr uint32_t kReplyTimeoutMs = 2000;

// Puts a backslash before a quote or a backslash and copies the other bytes as they are, so K"7
// becomes K\"7. The surrounding quotes come from the format string in cmdInfo.
std::string jsonEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

// Asks the connected device for health first, then identity, then scan frequency and motor
// direction, and prints after disconnecting. A failure on the way prints its reason, disconnects
// and returns, so standard output never holds a half-filled record.
int cmdInfo(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int done = readDeviceCommand(argv, {}, {"json"},
                                       "Usage: cloudwend-cli info --port PORT --model NAME [--baud N] [--json]\n"
                                       "Connects and prints model, firmware, hardware, serial, health, scan frequency,\n"
                                       "sample rate and motor direction.\n",
                                       "  --json          print one JSON object\n", &args, &target);
    // Zero or more is a finished command's exit code, such as after the help or a usage error; a
    // negative result means args and target are filled and the command goes on.
    if (done >= 0) return done;
    std::string error;

    lumirak::LumirakDriver driver;
    driver.setIntensityMode(target.intensity);
    if (!connectDriver(driver, target)) return kExitDevice;
    // A true result marks a model that streams without taking commands. The requests below could
    // not be answered by it, so the command stops here as a usage error instead of waiting for
    // timeouts.
    if (cloudwend::probe::applyDecodingForModel(driver, target.model)) {
        printError(target.model.toStdString() + " streams without answering commands: there is nothing to ask it");
        driver.disconnect();
        return kExitUsage;
    }

    lumirak::DeviceHealth health;
    const int h = driver.requestHealth(health, kReplyTimeoutMs);
    if (h != ResultOk) {
        printError("the device on " + target.port + " did not answer the health request: " + resultText(h));
        driver.disconnect();
        return kExitDevice;
    }
    // The identification is told what the user chose: model text, intensity setting and the number
    // from the target, passed as the baud rate.
    cloudwend::probe::Expectation expect;
    expect.comboText = target.model;
    expect.intensity = target.intensity;
    expect.baud = static_cast<int>(target.number);
    cloudwend::probe::Identity id;
    if (!cloudwend::probe::identify(driver, expect, id)) {
        printError("the device on " + target.port + " did not answer the device information request");
        driver.disconnect();
        return kExitDevice;
    }
    const double frequency = cloudwend::probe::readScanFrequency(driver);
    const bool readsDirection = lumirak::models::readsMotorDirection(target.model.toStdString());
    // The true is a filler for models whose direction cannot be read. It is not shown: the text
    // output leaves the line out and the JSON gives an empty string.
    const bool clockwise = readsDirection ? cloudwend::probe::readMotorDirection(driver) : true;
    std::string rate = lumirak::models::sampleRateLabel(id.code, id.rate);
    // The last use of the device; what follows prints from the local copies.
    driver.disconnect();

    const std::string model = id.model.toStdString();
    const std::string serialText = id.serialNum.toStdString();
    // Status 0 reads "good", 2 "internal error, reboot the device", and other values "bad", so 1
    // gives "bad".
    const char* healthText = health.status == 0 ? "good" : health.status == 2 ? "internal error, reboot the device" : "bad";
    if (args.has("json")) {
        // The keys are the same for each model, so a script can rely on them; a value that does
        // not apply is an empty string.
        std::printf("{\"model\": \"%s\", \"model_code\": %d, \"firmware\": \"%d.%d\", \"hardware\": %d, "
                    "\"serial\": \"%s\", \"health_status\": %d, \"health_error_code\": %d, "
                    "\"scan_frequency_hz\": %.2f, \"sample_rate\": \"%s\", \"sample_rate_code\": %d, "
                    "\"motor_direction\": \"%s\"}\n",
                    jsonEscape(model).c_str(), id.code, id.major, id.minor, id.hardversion, serialText.c_str(),
                    health.status, health.error_code, frequency, rate.c_str(), id.rate,
                    readsDirection ? (clockwise ? "clockwise" : "counter-clockwise") : "");
    } else {
        std::printf("model:           %s (code %d)\n", model.c_str(), id.code);
        std::printf("firmware:        %d.%d\n", id.major, id.minor);
        std::printf("hardware:        %d\n", id.hardversion);
        std::printf("serial:          %s\n", serialText.c_str());
        std::printf("health:          %s (status %d, error code %d)\n", healthText, health.status, health.error_code);
        std::printf("scan frequency:  %.2f Hz\n", frequency);
        // An empty label is shown as "fixed" here, while the JSON output keeps it empty.
        std::printf("sample rate:     %s (code %d)\n", rate.empty() ? "fixed" : rate.c_str(), id.rate);
        if (readsDirection) std::printf("motor direction: %s\n", clockwise ? "clockwise" : "counter-clockwise");
    }
    return kExitOk;
}

}  // namespace cli

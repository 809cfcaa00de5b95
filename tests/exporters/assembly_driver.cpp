// The program's assembly with its real exporters, its readings coming from a
// thread of their own as the capture thread's do, and "Einstellungen"'s
// apply path on the main thread. Usage: assembly_driver CONF DIRECTORY.
// Commands on standard input, one per line:
//   apply      reads CONF again and restarts both exporters from it
//   swap N     N such restarts in a row, the readings flowing
//   quit
// Each is answered "done COMMAND taken|kept" (kept: an exporter could not
// start and the old one serves on); "ready" once the assembly stands.
#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "assembly.h"
#include "settings.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: assembly_driver CONF DIRECTORY\n";
        return 2;
    }
    const std::string conf = argv[1], directory = argv[2];
    auto file = settings::Settings::Load(conf, std::cerr);
    Assembly parts(file, directory, std::cerr, nullptr);
    LevelHistory levels;
    parts.ShareLevels(levels);

    std::atomic<bool> running{true};
    std::thread capture([&] {
        double level = 60;
        while (running) {
            Reading reading;
            reading.level = level;
            level = level >= 75 ? 60 : level + 0.5;
            parts.Events().ReadingTaken(parts.Time().NowMs(), reading);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::cout << "ready" << std::endl;
    auto apply = [&] {
        auto now = settings::Settings::Load(conf, std::cerr);
        return parts.RestartExporters(now, true, true, std::cerr);
    };
    for (std::string line; std::getline(std::cin, line);) {
        bool taken = true;
        if (line == "apply") {
            taken = apply();
        } else if (line.rfind("swap ", 0) == 0) {
            for (int i = std::stoi(line.substr(5)); i > 0; --i)
                taken = apply() && taken;
        } else if (line != "quit") {
            std::cerr << "unknown command " << line << "\n";
            continue;
        }
        std::cout << "done " << line << (taken ? " taken" : " kept") << std::endl;
        if (line == "quit")
            break;
    }
    running = false;
    capture.join();
    return 0;
}

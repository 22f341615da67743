#pragma once

namespace kestrel {

// How hot the machine runs, from "all well" to "stop heavy work now".
enum class ThermalState { nominal = 0, fair = 1, serious = 2, critical = 3 };

// Where the current thermal state is read (the process-information object).
class ThermalStateProvider {
public:
    virtual ~ThermalStateProvider() = default;
    // Any thread.
    virtual ThermalState thermalState() const = 0;
};

} // namespace kestrel

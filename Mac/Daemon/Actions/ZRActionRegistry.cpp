#include "Actions/ZRActionRegistry.h"

ZRActionRegistry& ZRActionRegistry::sharedInstance() {
    static ZRActionRegistry registry;
    return registry;
}

void ZRActionRegistry::registerActionClass(const ZRActionClass& actionClass, std::int32_t task) {
    classDict_[task] = &actionClass;
}

const ZRActionClass* ZRActionRegistry::actionClassForTask(std::int32_t task) const {
    auto it = classDict_.find(task);
    return it == classDict_.end() ? nullptr : it->second;
}

RegisterAction::RegisterAction(const ZRActionClass& actionClass, std::int32_t task) {
    ZRActionRegistry::sharedInstance().registerActionClass(actionClass, task);
}

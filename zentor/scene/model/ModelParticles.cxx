/*
 * Keeps a switch and a builder in process-wide atomics and hands out the builder only when the
 * switch returns true.
 */
#include <zentor/scene/model/ModelParticles.hxx>

#include <atomic>

namespace zentor {

namespace {

std::atomic<bool (*)()> particlesEnabled{nullptr};
std::atomic<ParticleSystemBuilder> particlesBuilder{nullptr};

} // namespace

void setParticleSystemBuilder(bool (*enabled)(), ParticleSystemBuilder build)
{
    particlesEnabled.store(enabled);
    particlesBuilder.store(build);
}

ParticleSystemBuilder particleSystemBuilder()
{
    const ParticleSystemBuilder build = particlesBuilder.load();
    bool (*const enabled)() = particlesEnabled.load();
    // Both pointers are null until registration, so they are tested before `enabled` is called.
    return build && enabled && enabled() ? build : nullptr;
}

} // namespace zentor

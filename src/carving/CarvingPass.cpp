/*
 * Sets up one carving run and hands it to CarvingLoop. The target's geometry and numbering come
 * first, since the validator, registration and signature search are all built from them. The
 * checkpoint precedes the registration, which takes its record descriptor. The loop then drives
 * the examiner, plain or photo-and-file, over the geometry, and its totals go to the log and the
 * caller.
 */
#include "carving/CarvingPass.h"

#include "carving/CarvedFileRegistration.h"
#include "carving/CarvingTargets.h"
#include "carving/PhotoAndFileExaminer.h"
#include "carving/PlainExaminer.h"
#include "carving/SignatureGroupSearch.h"
#include "core/ScanCheckpoint.h"
#include "core/Volume.h"
#include "formats/image/ImageProbe.h"
#include "platform/Log.h"
#include "signatures/SigGroups.h"
#include "signatures/validators/SigValidator.h"

CarvingLoop::Totals runCarvingDriver(const CarvingRun& run) {
    Volume& v = run.volume;
    const std::unique_ptr<CarvingTarget> target = carvingTargetFor(v, run.driver);
    if (!target) {
        logging::logLine(std::string(carvingDriverName(run.driver)) + ": no usable geometry, nothing carved");
        return {};
    }
    CarvingGeometry& g = *target->geometry;
    const SectorNumbering& n = g.numbering();

    // The photo branch replaces whatever groups the Volume holds, so groups left by an earlier run
    // are not searched. The plain branch keeps existing ones and builds them only when there are
    // none.
    if (target->photo) {
        v.btreeSigArray = std::make_shared<SigGroups>();
        v.btreeSigArray->populate(PhotoAndFileExaminer::otherSignatures(v));
    } else if (!v.btreeSigArray) {
        v.populateBTreeSigArray();
    }

    ValidatorVolume vv;
    vv.media = &v;
    vv.numbering = n;
    vv.volumeSectors = n.dataBlocksOfVolume(g.layout().volumeSectors);
    // Asks the Volume again at each call, so a stop requested while a validator is working can be
    // seen.
    vv.stopRequested = [&v] { return v.stopTreeThread() != 0; };
    vv.scan = &v.validatorScan;
    SigValidator validator(std::move(vv));

    ScanCheckpoint checkpoint(run.autoRecoveryFolder, g.sectorsPerUnit());
    CarvedFileRegistration registration(v, checkpoint.recordFileDescriptor(),
                                        n.bytesOfSectors(g.layout().volumeSectors));
    const HeaderImageProbe probe;
    SignatureGroupSearch groups(v, *v.btreeSigArray, validator, registration, checkpoint, probe, {n});

    // Declared after groups and checkpoint, which the photo examiner uses, so it is destroyed
    // before them. Its destructor also releases the folders that stayed empty.
    std::unique_ptr<UnitExaminer> examiner;
    if (target->photo)
        examiner = std::make_unique<PhotoAndFileExaminer>(v, v.cPath().empty() ? v.path() : v.cPath(), n,
                                                          g.layout().volumeSectors, g.sectorsPerUnit(), groups,
                                                          checkpoint);
    else
        examiner = std::make_unique<PlainExaminer>(groups, g.sectorsPerUnit());

    CarvingLoop loop(run, g, *examiner, checkpoint, target->statusText);
    const CarvingLoop::Totals t = loop.run();
    logging::logLine(std::string(carvingDriverName(run.driver)) + ": units " + std::to_string(t.firstUnit) + " to " +
                     std::to_string(t.endUnit) + ", " + std::to_string(t.sectorsExamined) + " sectors examined, " +
                     std::to_string(t.readFailures) + " chunks unreadable");
    return t;
}

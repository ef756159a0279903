// Public interface of the cloud_sync module.
#pragma once

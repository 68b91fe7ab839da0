// Error numbers of the system backup and restore that the error table
// gives no name.
#pragma once

inline constexpr int ERR_BACKUP_DATA = 822;      // "备份数据含有错误"
inline constexpr int ERR_CRE_DATA_FILE = 823;    // "创建数据文件%s失败"
inline constexpr int ERR_FULL_APPEND = 829;      // "完全备份不能将备份内容附加在备份文件尾部"
inline constexpr int ERR_CRE_BACKUP = 830;       // "创建备份文件%s失败"
inline constexpr int ERR_OPEN_BACKUP = 831;      // "打开备份文件%s失败"
inline constexpr int ERR_NO_BACKUP_FILE = 839;   // "备份操作的目标文件或设备%s不存在或不能正常打开"
inline constexpr int ERR_NOT_BACKUP_OF = 840;    // "%s不是数据库%s的备份文件"
inline constexpr int ERR_BACKUP_VERSION = 841;   // "备份文件与当前服务程序版本不符"
inline constexpr int ERR_BAD_PASSWORD = 1121;    // "解密口令错误"
inline constexpr int ERR_BACKUP_RUNNING = 1178;  // "系统正在执行备份，本次操作被拒绝"
inline constexpr int ERR_BACKUP_PARTIAL = 1199;  // "备份文件%s不完整"

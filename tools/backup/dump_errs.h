// Error numbers of dumps and exports that the error table gives no name.
#pragma once

inline constexpr int ERR_NO_BACKUP_PATH = 828;   // "未指定备份文件路径"
inline constexpr int ERR_CRE_EXPORT = 834;       // "创建导出文件%s失败"
inline constexpr int ERR_DUMP_HEAD = 835;        // "文件%s的头部格式错误"
inline constexpr int ERR_DUMP_VERSION = 836;     // "文件%s的版本与当前数据库版本不合"
inline constexpr int ERR_SYS_FILE = 996;         // "不允许对系统文件%s进行移动删除等操作"
inline constexpr int ERR_SYS_OBJECT = 1001;      // "不能更改或删除系统%s对象%s"
inline constexpr int ERR_NULL_ARGS = 1179;       // "过程函数参数均不能为空"
inline constexpr int ERR_TRIG_NO_TCL = 1273;     // "触发器中不能执行DDL或TCL语句"

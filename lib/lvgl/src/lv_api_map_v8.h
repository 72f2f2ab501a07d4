/* Older names that code written for LVGL 8 and early 9 still uses. */
#ifndef LV_API_MAP_V8_H
#define LV_API_MAP_V8_H

/* Maps older names to current ones in the preprocessor, so old calls reach the new functions with
   no wrapper between. The macros take no parameters: arguments pass through unchanged, and a name
   used as a function pointer is replaced too, as is an identical identifier elsewhere. */
#define lv_obj_clear_flag lv_obj_remove_flag
#define lv_obj_clear_state lv_obj_remove_state
#define lv_obj_del lv_obj_delete
#define lv_obj_del_async lv_obj_delete_async
#define lv_obj_del_delayed lv_obj_delete_delayed
#define lv_timer_del lv_timer_delete
#define lv_anim_del lv_anim_delete
#define lv_anim_set_time lv_anim_set_duration
#define lv_anim_set_playback_time lv_anim_set_reverse_duration
#define lv_anim_set_playback_delay lv_anim_set_reverse_delay
#define lv_anim_set_ready_cb lv_anim_set_completed_cb
#define lv_scr_act lv_screen_active
#define lv_scr_load lv_screen_load
#define lv_disp_get_default lv_display_get_default
#define lv_disp_get_hor_res lv_display_get_horizontal_resolution
#define lv_disp_get_ver_res lv_display_get_vertical_resolution
#define lv_img_create lv_image_create
#define lv_img_set_src lv_image_set_src

#endif
